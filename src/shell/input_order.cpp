#include "shell/input_order.hpp"

#include <string>

#include "shell/app_shell.hpp"

namespace zembra::shell {
namespace {

bool is_input(GdkEventType type) {
  switch (type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
      return true;
    default:
      return false;
  }
}

}  // namespace

InputOrder::InputOrder(WebKitWebView* view, Dropped dropped, std::function<void()> stalled)
    : view_(view), dropped_(std::move(dropped)), stalled_(std::move(stalled)) {
  g_signal_connect(view_, "event", G_CALLBACK(&InputOrder::on_event), this);
}

InputOrder::~InputOrder() {
  settle_flushes(0, true);
  stop_watch();
  g_signal_handlers_disconnect_by_data(view_, this);
}

gboolean InputOrder::on_event(GtkWidget*, GdkEvent* event, gpointer self) {
  return static_cast<InputOrder*>(self)->take(event);
}

bool InputOrder::KeyStamp::operator==(const KeyStamp& o) const {
  return type == o.type && time == o.time && keycode == o.keycode && keyval == o.keyval && state == o.state;
}

InputOrder::KeyStamp InputOrder::stamp(const GdkEvent* event) {
  const GdkEventKey& k = event->key;
  return {k.type, k.time, k.hardware_keycode, k.keyval, k.state};
}

void InputOrder::given(const GdkEvent* event) {
  GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_KEY_PRESS && type != GDK_KEY_RELEASE) return;
  if (given_.size() >= kKeysRemembered) given_.pop_front();
  given_.push_back(stamp(event));
}

bool InputOrder::handed_back(const GdkEvent* event) {
  GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_KEY_PRESS && type != GDK_KEY_RELEASE) return false;
  KeyStamp s = stamp(event);
  for (auto it = given_.begin(); it != given_.end(); ++it)
    if (*it == s) {
      given_.erase(given_.begin(), it + 1);
      return true;
    }
  return false;
}

gboolean InputOrder::take(GdkEvent* event) {
  if (delivering_) {
    given(event);
    return FALSE;
  }
  GdkEventType type = gdk_event_get_event_type(event);
  if (!is_input(type)) return FALSE;
  // A key the page did not handle comes back from the engine for the window's own handling; it
  // was taken already, and the engine expects it next.
  if (handed_back(event)) return FALSE;
  gboolean held = hold(event);
  if (!held && type == GDK_KEY_PRESS) keys_given_++;
  return held;
}

gboolean InputOrder::hold(GdkEvent* event) {
  GdkEventType type = gdk_event_get_event_type(event);
  // No code of the page's takes it yet: kept, however long, until the page says it is ready.
  if (!page_ready_) {
    held_.emplace_back(gdk_event_copy(event));
    return TRUE;
  }
  if (dropping_) {
    count_dropped(event);
    return TRUE;
  }
  if (!held_.empty()) {
    held_.emplace_back(gdk_event_copy(event));
    return TRUE;
  }
  if (type == GDK_KEY_PRESS && press_out_) {
    held_.emplace_back(gdk_event_copy(event));
    wait_for_press();
    return TRUE;
  }
  if (type == GDK_KEY_PRESS) keys_ahead_ = true;
  if (type != GDK_BUTTON_PRESS || !keys_ahead_) {
    if (type == GDK_BUTTON_PRESS) {
      presses_sent_++;
      press_out_ = true;
    }
    given(event);
    return FALSE;
  }
  held_.emplace_back(gdk_event_copy(event));
  send_fence();
  return TRUE;
}

void InputOrder::wait_for_press() {
  if (watch_) return;
  press_rounds_ = 0;
  last_sign_ = last_key_ = g_get_monotonic_time();
  ping();
  watch_ = g_timeout_add(kInputPingMs, &InputOrder::on_tick, this);
}

void InputOrder::press_arrived(bool seen) {
  if (!press_out_) return;
  press_out_ = false;
  if (!seen) presses_lost_ = presses_sent_ - presses_seen_;
  if (!held_.empty()) release();
}

void InputOrder::send_fence() {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
  if (!target) {
    // A view without a window takes no keys either.
    keys_ahead_ = false;
    return release();
  }
  EventPtr fence(gdk_event_new(GDK_KEY_PRESS));
  fence->key.window = GDK_WINDOW(g_object_ref(target));
  fence->key.send_event = TRUE;
  fence->key.time = GDK_CURRENT_TIME;
  // No keyboard has this key; the engine names it "Attn".
  fence->key.keyval = GDK_KEY_3270_Attn;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target)))
    if (GdkDevice* keyboard = gdk_seat_get_keyboard(seat)) gdk_event_set_device(fence.get(), keyboard);
  keys_ahead_ = false;
  fences_sent_++;
  last_sign_ = last_key_ = g_get_monotonic_time();
  delivering_ = true;
  gtk_widget_event(GTK_WIDGET(view_), fence.get());
  delivering_ = false;
  ping();
  if (!watch_) watch_ = g_timeout_add(kInputPingMs, &InputOrder::on_tick, this);
}

void InputOrder::ping(long number) {
  std::string script = "globalThis.__zembraInputPing && __zembraInputPing(" + std::to_string(number) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, nullptr,
                                      nullptr);
}

void InputOrder::ping() {
  ping_out_ = true;
  ping(++pings_);
}

gboolean InputOrder::on_tick(gpointer self) {
  auto* order = static_cast<InputOrder*>(self);
  if (order->dropping_) {
    // Asking until the page answers: its answer ends the dropping.
    if (!order->ping_out_) order->ping();
    return G_SOURCE_CONTINUE;
  }
  if (order->held_.empty()) {
    order->watch_ = 0;
    return G_SOURCE_REMOVE;
  }
  gint64 now = g_get_monotonic_time();
  if (now - order->last_sign_ >= kInputStallMs * 1000) {
    order->drop();
    return G_SOURCE_CONTINUE;
  }
  if (now - order->last_key_ >= kInputStallMs * 1000) {
    // The page answers but has taken no key for as long: nothing is left on its way to it, and
    // the fence went where the script does not see it.
    order->watch_ = 0;
    order->fences_lost_ = order->fences_sent_ - order->fences_seen_;
    order->ping(0);
    order->release();
    return G_SOURCE_REMOVE;
  }
  if (!order->ping_out_) order->ping();
  return G_SOURCE_CONTINUE;
}

void InputOrder::report(int kind, double fences, double ping_number, bool in_frame, double presses, double keys) {
  // Any word from the page after a stall is a sign that it takes input again.
  if (dropping_) end_dropping();
  presses_seen_ = presses;
  // A new document counts from naught: the keys handed to the one before are not its.
  if (keys < keys_taken_) keys_unseen_ = keys_given_ - keys;
  keys_taken_ = keys;
  if (static_cast<InputReport>(kind) == InputReport::Fence) settle_flushes(fences + fences_lost_, false);
  bool press_seen = presses + presses_lost_ >= presses_sent_;
  switch (static_cast<InputReport>(kind)) {
    case InputReport::Settled:
      page_settled_ = true;
      return;
    case InputReport::Ready:
      if (page_ready_) return;
      page_ready_ = true;
      // What came meanwhile goes to the page in order, clicks behind the keys before them.
      if (!held_.empty()) release();
      return;
    case InputReport::Fence:
      if (held_.empty() || fences + fences_lost_ < fences_sent_) return;
      return release();
    case InputReport::Key:
      last_sign_ = last_key_ = g_get_monotonic_time();
      return;
    case InputReport::Press:
      if (press_seen) press_arrived(true);
      return;
    case InputReport::Pong:
      // Only the answer to the last ping counts: the next is sent once it has come.
      if (ping_number != static_cast<double>(pings_)) return;
      ping_out_ = false;
      fences_seen_ = fences;
      if (held_.empty()) return;
      last_sign_ = g_get_monotonic_time();
      if (press_out_) {
        // A press the page has not reported after this many answers went where the script
        // does not see it (see kPressRounds).
        if (press_seen || in_frame || (page_settled_ && ++press_rounds_ >= kPressRounds))
          return press_arrived(press_seen);
        return;
      }
      if (in_frame) {
        // The keys still to come, the fence among them, go to a frame of the page, which holds
        // none of its fields: the click need not wait for them. The page stops reporting keys.
        fences_lost_ = fences_sent_ - fences;
        ping(0);
        return release();
      }
      return;
  }
}

void InputOrder::deliver(GdkEvent* event) {
  delivering_ = true;
  gtk_widget_event(GTK_WIDGET(view_), event);
  delivering_ = false;
}

void InputOrder::release() {
  stop_watch();
  while (!held_.empty()) {
    GdkEvent* next = held_.front().get();
    GdkEventType type = gdk_event_get_event_type(next);
    if (type == GDK_BUTTON_PRESS && keys_ahead_) return send_fence();
    if (type == GDK_KEY_PRESS && press_out_) return wait_for_press();
    if (type == GDK_KEY_PRESS) {
      keys_ahead_ = true;
      keys_given_++;
    }
    if (type == GDK_BUTTON_PRESS) {
      presses_sent_++;
      press_out_ = true;
    }
    EventPtr event = std::move(held_.front());
    held_.pop_front();
    deliver(event.get());
  }
  // Everything held is with the engine now: a flush's fence goes behind it.
  for (const auto& f : flushes_)
    if (f.first == 0) return send_flush_fence();
  ping(0);
}

void InputOrder::flush(std::function<void()> done) {
  if (dropping_ || !page_ready_) return done();
  flushes_.emplace_back(0, std::move(done));
  if (held_.empty()) send_flush_fence();
}

void InputOrder::send_flush_fence() {
  // A view without a window takes no input: nothing is on its way.
  if (!gtk_widget_get_window(GTK_WIDGET(view_))) return settle_flushes(0, true);
  send_fence();
  for (auto& f : flushes_)
    if (f.first == 0) f.first = fences_sent_;
}

void InputOrder::settle_flushes(double fences, bool all) {
  std::vector<std::function<void()>> due;
  for (auto it = flushes_.begin(); it != flushes_.end();) {
    if (all || (it->first > 0 && fences >= it->first)) {
      due.push_back(std::move(it->second));
      it = flushes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& done : due) done();
}

void InputOrder::count_dropped(const GdkEvent* event) {
  GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS) dropped_presses_++;
  // Shift, Control and the like type nothing: the user counts the keys they modify.
  if (type == GDK_KEY_PRESS && !event->key.is_modifier) dropped_keys_++;
}

void InputOrder::drop() {
  // A hold begins with the press that waits for keys, or with the key that waits for a press.
  // The keys a press waited for may all have been taken before the page stopped: it was not
  // them it waited for in the end.
  if (!held_.empty() && gdk_event_get_event_type(held_.front().get()) == GDK_BUTTON_PRESS)
    dropped_behind_ = keys_taken_ + keys_unseen_ >= keys_given_ ? HeldBehind::Nothing : HeldBehind::Keys;
  else
    dropped_behind_ = HeldBehind::Click;
  dropped_presses_ = dropped_keys_ = 0;
  for (const EventPtr& e : held_) count_dropped(e.get());
  held_.clear();
  // The keys before the fence may still come: the next press waits for them too.
  keys_ahead_ = true;
  // What comes next goes the same way until the page answers, so that nothing typed after
  // what was dropped acts without it. The watch goes on asking.
  dropping_ = true;
  settle_flushes(0, true);
  if (stalled_) stalled_();
}

void InputOrder::end_dropping() {
  dropping_ = false;
  stop_watch();
  ping(0);
  if (dropped_) dropped_(dropped_presses_, dropped_keys_, dropped_behind_);
}

void InputOrder::stop_watch() {
  if (watch_) g_source_remove(watch_);
  watch_ = 0;
}

}  // namespace zembra::shell
