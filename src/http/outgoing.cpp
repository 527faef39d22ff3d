/*
 * Turns a send request into the method, URL, header list and body bytes that go on the wire, and
 * stops at the first thing that fails. build_outgoing drives the rest: it normalizes the method,
 * parses the URL, filters and checks the headers, then encodes the body by its kind. The header
 * list is a local working copy that the body step may still change, so it is grouped by name and
 * stored only at the end. Errors travel back as text in the Result, and body files are read whole
 * into memory along the way.
 */
#include "http/outgoing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>

#include "http/reply.hpp"
#include "lib/os_error.hpp"
#include "lib/text.hpp"

namespace zembra::http {
namespace {

using Fail = std::unexpected<std::string>;

// The characters RFC 9110 allows in a token. Takes an unsigned char, so a byte of a UTF-8 sequence
// is 0x80 or more and matches none of the ranges. The string_view leaves out the literal's closing
// NUL, so a NUL byte is no token character either.
bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// An empty string is refused explicitly, because all_of is true for an empty range.
bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// Control characters other than tab are refused, above all CR and LF, which would end the header
// line and start another. Bytes from 0x80 up pass, and so does an empty value.
bool is_valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return find_header(headers, name).has_value();
}

void remove_headers(HeaderList& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& pair) { return iequals(pair.first, name); });
}

// Every Cookie header in one field where the first stood, the values joined with "; ":
// servers commonly read only the first Cookie field (RFC 6265 allows one), and the jar's
// cookies join this same field when the request goes out.
void join_cookie_fields(HeaderList& headers) {
  // For example Cookie: a=1, Accept: x, cookie: b=2 becomes Cookie: a=1; b=2, Accept: x. The name
  // keeps the spelling of the first field.
  auto is_cookie = [](const auto& pair) { return iequals(pair.first, "cookie"); };
  auto first = std::find_if(headers.begin(), headers.end(), is_cookie);
  if (first == headers.end()) return;
  // Only the string in the first field grows here. The vector itself is not touched until the
  // erase below, so both iterators stay valid during the loop.
  for (auto it = std::next(first); it != headers.end(); ++it)
    if (is_cookie(*it)) first->second += "; " + it->second;
  // Starts one past the first field, so the joined one survives while the fields already copied
  // into it go.
  headers.erase(std::remove_if(std::next(first), headers.end(), is_cookie), headers.end());
}

// All values of one name together, in the order the names first appeared.
HeaderList grouped(const HeaderList& headers) {
  // For example A: 1, B: 2, a: 3 comes out as A: 1, a: 3, B: 2. Each pair is copied exactly once:
  // taken marks those already placed by an earlier name. The order of values within a name is
  // kept, since it can carry meaning.
  HeaderList out;
  out.reserve(headers.size());
  std::vector<bool> taken(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (taken[i]) continue;
    for (std::size_t j = i; j < headers.size(); ++j) {
      if (!taken[j] && iequals(headers[j].first, headers[i].first)) {
        out.push_back(headers[j]);
        taken[j] = true;
      }
    }
  }
  return out;
}

// Four groups of eight hex digits with dashes between them, 35 characters in all, which stays
// within the 70 that MIME allows for a boundary. encode_multipart does not search the data for the
// boundary, so it must be long and random enough not to turn up there.
std::string random_boundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += '-';
    std::uint32_t v = device();
    // Takes the lowest four bits first, so 0x12345678 is written as 87654321. The order is
    // irrelevant as long as all 32 bits are used.
    for (int k = 0; k < 8; ++k) out += kHex[(v >> (4 * k)) & 15];
  }
  return out;
}

// Quotes and line breaks in a field or file name become percent escapes, as browsers write
// them, so the Content-Disposition line cannot be broken out of.
std::string escape_disposition(std::string_view s) {
  // Other characters are copied unchanged, the percent sign included, so a name that already
  // contains %22 looks the same afterwards as one that had a quote.
  std::string out;
  for (char c : s) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

}  // namespace

Result<std::string> normalize_method(std::string_view method) {
  // Characters whose upper case is plain ASCII; any other non-ASCII character stays as it is
  // and fails the token check.
  static constexpr std::pair<std::string_view, std::string_view> kToAscii[] = {
      {"\xC3\x9F", "SS"},      {"\xC4\xB1", "I"},       {"\xC5\xBF", "S"},
      {"\xEF\xAC\x80", "FF"},  {"\xEF\xAC\x81", "FI"},  {"\xEF\xAC\x82", "FL"},
      {"\xEF\xAC\x83", "FFI"}, {"\xEF\xAC\x84", "FFL"}, {"\xEF\xAC\x85", "ST"},
      {"\xEF\xAC\x86", "ST"},
  };
  // The trimmed view is what gets converted, while the error below quotes the method as it was
  // received.
  std::string_view trimmed = trim_unicode_space(method);
  std::string out;
  for (std::size_t i = 0; i < trimmed.size();) {
    char c = trimmed[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      // Lower and upper case ASCII letters lie 32 apart, so " get " ends up as GET. Done by hand
      // to stay independent of the locale.
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      ++i;
      continue;
    }
    bool mapped = false;
    for (auto [from, to] : kToAscii) {
      // Compares whole UTF-8 sequences at the current position and then skips all their bytes. One
      // character may become several: the bytes C3 9F turn into SS.
      if (trimmed.substr(i).starts_with(from)) {
        out += to;
        i += from.size();
        mapped = true;
        break;
      }
    }
    // Copies a single byte. The remaining bytes of the same character come through here too, as a
    // continuation byte cannot start an entry of the table.
    if (!mapped) {
      out += c;
      ++i;
    }
  }
  // Also catches a method that is empty after trimming.
  if (!is_token(out)) return Fail("Invalid method: " + std::string(method));
  return out;
}

std::string form_urlencode(const HeaderList& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Works byte by byte, so a character outside ASCII gives one escape per UTF-8 byte: C3 A9
  // becomes %C3%A9. A plus sign in the input becomes %2B and cannot be mistaken for a space.
  auto encode = [](std::string& out, std::string_view s) {
    for (char ch : s) {
      auto c = static_cast<unsigned char>(ch);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
          c == '-' || c == '.' || c == '_') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    // After the first pair the output holds at least its equals sign, so this test separates pairs
    // correctly even when a name and value are both empty.
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

// The result points to string literals, so it stays valid after the path is gone. Only the name is
// looked at; the file is not opened.
std::string_view guess_media_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"aac", "audio/aac"},
      {"avif", "image/avif"},
      {"avi", "video/x-msvideo"},
      {"bin", "application/octet-stream"},
      {"bmp", "image/bmp"},
      {"bz2", "application/x-bzip2"},
      {"css", "text/css"},
      {"csv", "text/csv"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"epub", "application/epub+zip"},
      {"flac", "audio/flac"},
      {"gif", "image/gif"},
      {"gz", "application/gzip"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/x-icon"},
      {"ics", "text/calendar"},
      {"jar", "application/java-archive"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"md", "text/markdown"},
      {"mid", "audio/midi"},
      {"midi", "audio/midi"},
      {"mjs", "text/javascript"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"mpeg", "video/mpeg"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"},
      {"ogv", "video/ogg"},
      {"otf", "font/otf"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"rar", "application/vnd.rar"},
      {"rtf", "application/rtf"},
      {"sh", "application/x-sh"},
      {"svg", "image/svg+xml"},
      {"tar", "application/x-tar"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"toml", "application/toml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"wav", "audio/wav"},
      {"weba", "audio/webm"},
      {"webm", "video/webm"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"xhtml", "application/xhtml+xml"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xml", "text/xml"},
      {"yaml", "application/yaml"},
      {"yml", "application/yaml"},
      {"zip", "application/zip"},
      {"7z", "application/x-7z-compressed"},
  };
  // Cuts off the directories first, so that a dot in one of them is not taken for an extension, as
  // in v1.2/readme.
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so .json gets the fallback type. With
  // several dots the last one counts: a.tar.gz is looked up as gz.
  if (dot != std::string_view::npos && dot > 0) {
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    for (auto [known, type] : kTypes)
      if (known == ext) return type;
  }
  return "application/octet-stream";
}

bool is_valid_media_type(std::string_view s) {
  // One cursor shared by both helpers: token and skip_space move it forward, and token reports
  // whether it consumed at least one character. Each check below therefore continues where the
  // previous one stopped.
  std::size_t i = 0;
  auto token = [&] {
    std::size_t start = i;
    while (i < s.size() && is_tchar(static_cast<unsigned char>(s[i]))) ++i;
    return i > start;
  };
  auto skip_space = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  if (!token() || i >= s.size() || s[i] != '/') return false;
  ++i;
  if (!token()) return false;
  // One round per parameter. A semicolon with nothing after it is accepted, so "text/plain;"
  // passes, while "text/plain; charset" fails for want of an equals sign.
  while (true) {
    skip_space();
    if (i == s.size()) return true;
    if (s[i] != ';') return false;
    ++i;
    skip_space();
    if (i == s.size()) return true;
    if (!token() || i >= s.size() || s[i] != '=') return false;
    ++i;
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
        // A backslash takes the following byte with it, so an escaped quote does not end the
        // value.
        if (s[i] == '\\') ++i;
        ++i;
      }
      // The end was reached without a closing quote. A backslash as the last byte leaves the
      // cursor one past the size, hence the comparison with >= instead of ==.
      if (i >= s.size()) return false;
      ++i;
    } else if (!token()) {
      return false;
    }
  }
}

std::string multipart_file_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // Trailing slashes are gone by now, so /tmp/a.txt/ yields a.txt. A path of only slashes is cut
  // down to one, which leaves an empty name and gives "file".
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "file";
  return utf8_lossy(name);
}

std::string encode_multipart(const std::vector<FormPart>& parts, std::string_view boundary) {
  std::string out;
  std::size_t size = 0;
  // 160 bytes per part is a rough allowance for the boundary and header lines. It only saves
  // reallocations; longer headers just make the string grow.
  for (const FormPart& part : parts) size += part.data.size() + 160;
  out.reserve(size);
  for (const FormPart& part : parts) {
    out += "--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=\"" + escape_disposition(part.name) + "\"";
    if (part.file_name) out += "; filename=\"" + escape_disposition(*part.file_name) + "\"";
    out += "\r\n";
    if (part.content_type) out += "Content-Type: " + *part.content_type + "\r\n";
    // The empty line that ends the part's headers. It is needed even when there is no
    // Content-Type.
    out += "\r\n";
    out += part.data;
    // This line break belongs to the delimiter that follows, not to the data, so a receiver gets
    // the part's bytes back unchanged.
    out += "\r\n";
  }
  // The two dashes after the last boundary mark the end of the body. With no parts, this closing
  // line is all that is written.
  out += "--";
  out += boundary;
  out += "--\r\n";
  return out;
}

Result<std::string> read_body_file(const std::string& path) {
  auto fail = [&](int code) {
    return Fail("Could not read file " + path + ": " + os_error_text(code));
  };
  // O_CLOEXEC keeps the descriptor from being inherited by a program started on another thread
  // during the read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string data;
  struct stat st {};
  // The size is only a hint for the buffer, and only regular files give a useful one. The loop
  // reads until end of file, so a pipe or a file that changes its length meanwhile is read as far
  // as it goes.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so the read is simply repeated.
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int code = errno;
      ::close(fd);
      return fail(code);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// The request is left unchanged. The order of the steps decides which error a caller sees when
// several things are wrong.
Result<OutgoingRequest> build_outgoing(const SendRequest& request) {
  OutgoingRequest out;
  auto method = normalize_method(request.method);
  if (!method) return Fail(method.error());
  out.method = std::move(*method);

  auto url = parse_request_url(request.url);
  if (!url) return Fail(url.error());
  out.url = std::move(*url);
  // libcurl would read file:// and a dozen other schemes; a collection's script can send.
  if (out.url.scheme != "http" && out.url.scheme != "https")
    return Fail("error sending request for url (" + out.url.href() + "): URL scheme \"" +
                out.url.scheme + "\" is not allowed (only http and https)");

  HeaderList headers;
  for (const auto& [raw_name, value] : request.headers) {
    std::string name(trim_unicode_space(raw_name));
    // A row without a name is dropped without an error, even if its value would have been refused.
    if (name.empty()) continue;
    if (!is_token(name)) return Fail("Invalid header name: " + name);
    if (!is_valid_header_value(value)) return Fail("Invalid value for header " + name);
    headers.emplace_back(std::move(name), value);
  }
  join_cookie_fields(headers);

  // A User-Agent among the request's headers wins over the option. An option that is empty or
  // holds control characters adds no header and raises no error.
  const auto& agent = request.options.userAgent;
  if (!has_header(headers, "user-agent") && agent && !agent->empty() &&
      is_valid_header_value(*agent))
    headers.emplace_back("User-Agent", *agent);

  const RequestBody& body = request.body;
  switch (body.kind) {
    case RequestBody::Kind::None:
      break;
    case RequestBody::Kind::Text:
      // Sets the body even when the text is empty, which differs from the None kind, where it
      // stays unset. No Content-Type is added for text.
      out.body = body.content;
      break;
    case RequestBody::Kind::Form:
      // A form without fields is sent empty and unlabelled, as Postman's runner sends it.
      if (!body.fields.empty() && !has_header(headers, "content-type"))
        headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      out.body = form_urlencode(body.fields);
      break;
    case RequestBody::Kind::Multipart: {
      std::vector<FormPart> parts;
      for (const MultipartPart& p : body.parts) {
        FormPart part{p.name, std::nullopt, std::nullopt, {}};
        std::string_view given = p.contentType ? trim_unicode_space(*p.contentType) : "";
        // A blank content type counts as not given: a file part then gets one guessed from its
        // path, and a text part goes without.
        if (!given.empty()) {
          if (!is_valid_media_type(given))
            return Fail("Invalid content type " + *p.contentType +
                        ": builder error: not a media type (type/subtype)");
          part.content_type = std::string(given);
        }
        if (p.isFile) {
          auto data = read_body_file(p.value);
          if (!data) return Fail(data.error());
          part.data = std::move(*data);
          part.file_name = multipart_file_name(p.value);
          if (!part.content_type) part.content_type = std::string(guess_media_type(p.value));
        } else {
          part.data = p.value;
        }
        parts.push_back(std::move(part));
      }
      std::string boundary = random_boundary();
      out.body = encode_multipart(parts, boundary);
      out.multipart = true;
      // A Content-Type from the request could not name the boundary just drawn, and a given length
      // would not match the encoded bytes, so both are replaced.
      remove_headers(headers, "content-type");
      remove_headers(headers, "content-length");
      headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
      // HEAD goes out without its body, like every other body: a length would have the server
      // wait for bytes that never come.
      if (out.method != "HEAD")
        headers.emplace_back("Content-Length", std::to_string(out.body->size()));
      break;
    }
    case RequestBody::Kind::File: {
      auto data = read_body_file(body.path);
      if (!data) return Fail(data.error());
      out.body = std::move(*data);
      // A type given in the headers wins over the guess, and the file's bytes are sent as they
      // are.
      if (!has_header(headers, "content-type"))
        headers.emplace_back("Content-Type", std::string(guess_media_type(body.path)));
      break;
    }
  }
  // Comes last so that the headers added for the body are included.
  out.headers = grouped(headers);
  return out;
}

}  // namespace zembra::http
