#pragma once

#include <string>
#include <string_view>

namespace zembra::shell {

/// The interface and code font lists of the stylesheet (`--font` and `--mono` in
/// ui/styles/tokens.css; a native test keeps the two in step).
inline constexpr std::string_view kInterfaceFonts =
    R"(-apple-system, BlinkMacSystemFont, "Segoe UI", "Inter", Roboto, "Helvetica Neue", Arial, sans-serif)";
inline constexpr std::string_view kCodeFonts =
    R"("SF Mono", ui-monospace, "Cascadia Code", "JetBrains Mono", Menlo, Consolas, "Liberation Mono", monospace)";

/// A CSS font list without the named families that this system's fontconfig cannot supply.
///
/// The web engine asks fontconfig for every family of a list, once per size and weight in use,
/// before it settles on one; each family missing from the system costs a full match and
/// substitution, which made those look-ups most of the window's first layout. A family is kept
/// when a font of that name is installed, or when one of the names fontconfig substitutes for it
/// (and not for any unknown name, such as "Liberation Sans" for Arial) is installed; CSS keywords
/// (generic families, `system-ui`, `ui-…`, `-apple-system` and other names starting with "-")
/// and the list's last entry are always kept. The text is drawn with the same font either way.
std::string available_font_stack(std::string_view stack);

/// A user style sheet setting `--font` and `--mono` on the root element to the available lists.
std::string font_stack_style();

/// Starts working out `font_stack_style()` on a thread of its own (fontconfig's first use reads
/// its configuration and caches, some 15 ms), so that it overlaps the program's own start.
void prepare_font_stack_style();

/// The style sheet `prepare_font_stack_style` started (started here when it was not), once ready.
const std::string& prepared_font_stack_style();

}  // namespace zembra::shell
