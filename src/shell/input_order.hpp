// Keeps a window's clicks behind the keys typed before them.
//
// WebKit hands a page its keys one at a time, each once the page has taken the one before, but
// a press of the pointer at once. On a busy machine, or with a page that falls behind, a click
// reached the page while keys typed before it were still held on this side, and acted on a
// half-typed field: Send sent a cut URL, Run ran a cut argument.
//
// So a press that follows keys the page may not have taken yet is held here, and with it
// everything that comes after it (keys, presses, releases, movement), behind a key of our own
// that no keyboard has: the fence, which the engine queues behind the keys it still holds. The
// bridge script reports the fence when the page's document gets it; the page has then had every
// key before it, and what was held goes to the view in the order it came.
//
// The other way round too: the engine hands the page a press only once the page has taken the
// pointer's movement before it, and the release only once it has taken the press, while a key
// typed after the click goes at once; a page busy at that moment had the first key typed after
// a click on a field, or on a button that opens a dialog, before the click, and lost it.
// So a key that follows a press the page has not reported yet is held, with everything after
// it, until the page reports the press (its script counts them as their releases go through:
// a click acts on its release), says the caret is in one of
// its frames, or has answered `kPressRounds` pings since: each answer comes after the engine has
// handed the page one more pointer event it held, so by then the press went where the script
// does not see it (a frame, a second button). Not while the page starts, though: then the engine
// may hold a press through many answered pings, and the page has no frame yet for it to go to,
// so a key waits for the press until the page says its start-up is over.
//
// There is no limit to how long the page may take while it is still taking keys. While a fence
// is out, the bridge script reports each key the page takes and answers pings, so the wait ends
// when:
//   - the fence arrives: what was held goes to the view;
//   - the page answers a ping with the caret in one of its frames (a response preview): the keys
//     still to come, the fence among them, go there, where none of the page's fields are, so
//     what was held goes to the view;
//   - nothing at all comes from the page for `kInputStallMs` (it stopped taking keys and answers
//     nothing): what was held is dropped, and so is all that comes after it until the page
//     gives a sign again (a Ctrl+Enter typed then must not send the URL whose keys were
//     dropped); then the page is told, so it can say so, rather than acting on a cut text;
//   - the page answers pings but takes no key for `kInputStallMs`: nothing is on its way to it
//     (the fence went where the script does not see it), so what was held goes to the view.
//
// Before all that, from the moment the window shows: until the page's first script has set up
// its own holding of input (the page says so), whatever the window gets is held here. Before
// that a click or a key reaches a blank window or a page with no code to take it, and is lost
// without a word; the page acts on what came after it (a send of the request it had stored,
// when a click and the URL typed before Ctrl+Enter were lost). Handed over once the page is
// ready, each goes where the page's start-up puts it: keys to the fields they were typed for, a
// click on a window still loading named as not taken.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zembra::shell {

// How long a page may give no sign at all (no key taken, no ping answered) before what was held
// for it is dropped, and how long it may answer pings without taking a key before the fence is
// taken as gone elsewhere.
inline constexpr gint64 kInputStallMs = 10000;
// How many key events handed to the view are remembered, to know them when they come back.
inline constexpr std::size_t kKeysRemembered = 256;
// How often a waiting window pings its page.
inline constexpr guint kInputPingMs = 50;
// How many answered pings a key waits at most for the press before it to reach the page.
inline constexpr int kPressRounds = 3;

// What the bridge script posts about input: an array of the kind, the number of fences the
// page's document has had, for a pong the ping's number and whether the caret is in a frame,
// and the number of presses the page's document has had.
enum class InputReport {
  Fence = 1,  // the fence key reached the page's document
  Key = 2,    // the page's document took a key while the shell waits for a fence
  Pong = 3,   // an answer to a ping
  Press = 4,  // the page's document had a press (and its release) while the shell waits
  // (5 is the tooltip's report, shell/tooltips.hpp.)
  Ready = 6,  // the page's code is running and takes input from now on
  Flush = 7,  // the page asks to hear once it has had all input the window got so far
  Settled = 8,  // the page's start-up is over: a press it never reports may have gone elsewhere
};

// Why what was dropped after a stall was held: a click waited for keys typed before it that the
// page had not taken, keys (and what came after them) waited for a click before them, or a click
// waited behind keys the page had all taken (the page stopped taking input after them).
enum class HeldBehind { Keys, Click, Nothing };

class InputOrder {
 public:
  // What was dropped after a stall, said once the page gives a sign again: how many presses and
  // how many keys (modifier keys, which type nothing, not counted), and what they waited for.
  using Dropped = std::function<void(int presses, int keys, HeldBehind behind)>;

  // `stalled`, when given, is called as the dropping begins.
  InputOrder(WebKitWebView* view, Dropped dropped, std::function<void()> stalled = {});
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

  // A report of the bridge script: its kind (InputReport), the fences the page's document has
  // had, for a pong the ping's number and whether the caret is in one of the page's frames, the
  // presses and the keys the page's document has had.
  void report(int kind, double fences, double ping_number, bool in_frame, double presses, double keys = 0);

  // Calls `done` once the page has had every input event the window got before this call: a
  // fence is sent behind them (behind what is held, once it is handed over) and `done` runs
  // when the page reports it; at once when the page gives no sign (the dropping after a stall)
  // or the window goes.
  void flush(std::function<void()> done);

  // Whether events are being held for the page.
  bool holding() const { return !held_.empty(); }
  // Whether the page has said that its code takes input.
  bool page_ready() const { return page_ready_; }

 private:
  struct EventDeleter {
    void operator()(GdkEvent* e) const { gdk_event_free(e); }
  };
  using EventPtr = std::unique_ptr<GdkEvent, EventDeleter>;

  // What tells a key event apart: the engine hands a key the page did not handle back to the
  // window as a copy of the one it was given.
  struct KeyStamp {
    GdkEventType type;
    guint32 time;
    guint16 keycode;
    guint keyval;
    guint state;
    bool operator==(const KeyStamp& o) const;
  };
  static KeyStamp stamp(const GdkEvent* event);
  // Remembers a key event handed to the view.
  void given(const GdkEvent* event);
  // Whether `event` is a key handed to the view before, coming back; forgets it and those before.
  bool handed_back(const GdkEvent* event);

  static gboolean on_event(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_tick(gpointer self);
  gboolean take(GdkEvent* event);
  // Holds `event` (TRUE) or lets it through to the view (FALSE).
  gboolean hold(GdkEvent* event);
  void send_fence();
  // Holds what is held until the page has had the press handed to it last.
  void wait_for_press();
  // The page has had the press handed to it last (or it went where the script does not see it,
  // when `seen` is false): what waited for it goes on.
  void press_arrived(bool seen);
  // Hands one event to the view.
  void deliver(GdkEvent* event);
  // Sends the next ping.
  void ping();
  // Asks the page to answer ping `number` and to report the keys it takes until its next fence;
  // ping 0 only stops the reports.
  void ping(long number);
  // The page has had every key before the fence: hands the view what was held, up to a press
  // that follows keys handed over here, which waits for a fence of its own.
  void release();
  void drop();
  // Counts an event dropped while the page gives no sign.
  void count_dropped(const GdkEvent* event);
  // The page gave a sign after a stall: it is told what was dropped.
  void end_dropping();
  // Sends the fence the waiting flushes wait for.
  void send_flush_fence();
  // Runs the flushes whose fence the page has had (all of them when `all`).
  void settle_flushes(double fences, bool all);
  void stop_watch();

  WebKitWebView* view_;
  Dropped dropped_;
  std::function<void()> stalled_;
  // Input is dropped until the page gives a sign again; what was dropped and why.
  bool dropping_ = false;
  int dropped_presses_ = 0;
  int dropped_keys_ = 0;
  HeldBehind dropped_behind_ = HeldBehind::Keys;
  // The page's flushes: the number of fences the page must have had for each (0: the fence is
  // sent once what is held has been handed over).
  std::vector<std::pair<double, std::function<void()>>> flushes_;
  // The page's first script has set up its own holding of input; until then all is held here.
  bool page_ready_ = false;
  // The page's start-up is over (see kPressRounds).
  bool page_settled_ = false;
  // Key presses handed to the view (the fences not counted), and how many of them the page's
  // document had not had when it said how many it had (keys before its document began).
  double keys_given_ = 0;
  double keys_taken_ = 0;
  double keys_unseen_ = 0;
  std::deque<EventPtr> held_;
  // The key events handed to the view lately, oldest first.
  std::deque<KeyStamp> given_;
  // A key went to the view since the page last had a fence.
  bool keys_ahead_ = false;
  // A press went to the view that the page has not reported yet; presses handed to the view and
  // how many of them the script never saw; the answered pings since a key began to wait for it.
  bool press_out_ = false;
  double presses_sent_ = 0;
  double presses_lost_ = 0;
  double presses_seen_ = 0;
  int press_rounds_ = 0;
  // The events handed to the view from here pass the handler untouched.
  bool delivering_ = false;
  // Fences sent, and how many of them went where the script does not see them.
  double fences_sent_ = 0;
  double fences_lost_ = 0;
  guint watch_ = 0;
  // The last sign of life from the page and the last key it took (monotonic µs; the fence's
  // sending counts as both), the fences it said it had in its last answer, and whether the last
  // ping is unanswered and its number.
  gint64 last_sign_ = 0;
  gint64 last_key_ = 0;
  double fences_seen_ = 0;
  bool ping_out_ = false;
  long pings_ = 0;
};

}  // namespace zembra::shell
