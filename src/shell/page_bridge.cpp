#include "shell/app_shell.hpp"

#include <algorithm>

#include "app/dispatch.hpp"
#include "lib/deflate.hpp"
#include "lib/json_parse.hpp"
#include "lib/text.hpp"
#include "shell/tooltips.hpp"

namespace zembra::shell {

void AppShell::on_message(WebKitUserContentManager* ucm, JSCValue* value,
                          WebKitScriptMessageReply* reply) {
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(ucm), "zembra-label"));
  Window* w = label ? find(label) : nullptr;
  const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
  bool local = uri && is_app_uri(uri);

  // The bridge script's reports on the keys the page took and on titles changed under the
  // pointer (an array; command calls are texts).
  if (jsc_value_is_array(value)) {
    if (w && local && w->input) {
      auto number = [&](guint i) {
        JSCValue* item = jsc_value_object_get_property_at_index(value, i);
        double n = jsc_value_is_number(item) ? jsc_value_to_double(item) : 0;
        g_object_unref(item);
        return n;
      };
      int kind = static_cast<int>(number(0));
      if (kind == static_cast<int>(InputReport::Flush)) {
        // Answered once the page has had all input before it.
        WebKitScriptMessageReply* kept = webkit_script_message_reply_ref(reply);
        auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        w->input->flush([kept, context] {
          JSCValue* none = jsc_value_new_null(context);
          webkit_script_message_reply_return_value(kept, none);
          g_object_unref(none);
          webkit_script_message_reply_unref(kept);
          g_object_unref(context);
        });
        return;
      }
      if (kind == kTitleUnderPointerReport) {
        if (w->tooltips) {
          JSCValue* item = jsc_value_object_get_property_at_index(value, 1);
          std::optional<std::string> title;
          if (jsc_value_is_string(item)) title = GString_(jsc_value_to_string(item)).get();
          g_object_unref(item);
          w->tooltips->title_under_pointer(std::move(title));
        }
      } else {
        w->input->report(kind, number(1), number(2), number(3) != 0, number(4), number(5));
      }
    }
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    return;
  }

  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  // Replies are built in the message's own context and answered on the UI loop only.
  PendingReply pending{webkit_script_message_reply_ref(reply),
                       JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  auto finish = [this, pending](Answer a) {
    post([pending, a = std::move(a)]() mutable {
      if (a.ok && a.text) {
        // The text goes as it is, marked for the bridge script; taken with its length, so a NUL
        // inside it does not end it.
        auto* keep = new std::string(std::move(a.payload));
        GBytes* bytes = g_bytes_new_with_free_func(
            keep->data(), keep->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, keep);
        JSCValue* v = jsc_value_new_string_from_bytes(pending.context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(pending.reply, v);
        g_object_unref(v);
      } else if (a.ok) {
        JSCValue* v = jsc_value_new_string(pending.context, a.payload.c_str());
        webkit_script_message_reply_return_value(pending.reply, v);
        g_object_unref(v);
      } else {
        std::string message = kFailureMark + std::string(wire_kind(a.kind)) + ' ' + a.payload;
        webkit_script_message_reply_return_error_message(pending.reply, message.c_str());
      }
      webkit_script_message_reply_unref(pending.reply);
      g_object_unref(pending.context);
    });
  };
  // A packed text answer: its parts are handed over through the scheme, each under a token of
  // its own. Called off the UI loop; the tokens are given out on it, as it owns the table of
  // handed-over answers.
  auto finish_packed = [this, finish](std::shared_ptr<const std::vector<std::string>> packed) mutable {
    post([this, finish, packed = std::move(packed)]() mutable {
      std::string reply(1, kHandedOverTextMark);
      for (std::size_t i = 0; i < packed->size(); ++i)
        reply += (i ? " " : "") + hand_over(std::shared_ptr<const std::string>(packed, &(*packed)[i]));
      finish({true, std::move(reply)});
    });
  };
  // A JSON answer one of whose texts arrives behind it: the page is answered at once, with the
  // tokens the rest's parts will be fetched under (the member, the whole text's size, the tokens,
  // then the JSON), and the parts are packed meanwhile: fetches wait for them.
  auto finish_arriving = [this, finish](Answer a) mutable {
    post([this, finish, a = std::move(a)]() mutable {
      const std::string_view rest = std::string_view(*a.arriving).substr(a.arriving_from);
      std::vector<std::string> tokens(hand_over_parts(rest.size()));
      std::string reply(1, kArrivingTextMark);
      reply += a.arriving_key + ' ' + std::to_string(a.arriving->size());
      for (std::string& token : tokens) reply += ' ' + (token = hand_over_later());
      reply += '\n';
      reply += a.payload;
      finish({true, std::move(reply)});
      app_.runtime.spawn_blocking([this, tokens = std::move(tokens), text = std::move(a.arriving), from = a.arriving_from] {
        std::shared_ptr<const std::vector<std::string>> parts;
        try {
          parts = std::make_shared<const std::vector<std::string>>(pack_text_answer(std::string_view(*text).substr(from)));
        } catch (const std::exception&) {
          // The fetches fail at once, and the page reports the failure.
          return post([this, tokens] {
            for (const std::string& token : tokens) expire_hand_over(token, 0);
          });
        }
        post([this, tokens, parts] {
          // A text cut into fewer parts than asked for leaves the last tokens empty texts.
          static const auto empty = std::make_shared<const std::string>(deflate_raw(std::string_view()));
          for (std::size_t i = 0; i < tokens.size(); ++i)
            fill_hand_over(tokens[i], i < parts->size() ? std::shared_ptr<const std::string>(parts, &(*parts)[i]) : empty);
        });
      });
    });
  };
  AnswerSink sink = [this, finish, finish_packed, finish_arriving](Answer a) mutable {
    // Packed beforehand (a store read at start).
    if (a.ok && a.packed) return finish_packed(std::move(a.packed));
    if (a.ok && a.arriving) return finish_arriving(std::move(a));
    if (!a.ok || a.payload.size() <= kInlineAnswerLimit) {
      if (a.ok && a.text) a.payload.insert(0, 1, kTextAnswerMark);
      return finish(std::move(a));
    }
    // A large answer is fetched by the page from our scheme instead: building it as a reply
    // value holds the UI thread far too long (a 9 MB text took 0.8 s on a busy machine). The
    // scheme feeds the page in small pieces on the UI thread, so the text goes compressed, and
    // is compressed off that thread. A JSON answer goes whole, for the page's worker to parse.
    // A text answer goes in parts, each compressed alone and fetched by a request of its own:
    // the page fetches them all at once, so the scheme feeds them side by side and the page
    // inflates one part while the next ones are still arriving.
    app_.runtime.spawn_blocking([this, finish, finish_packed, text_answer = a.text, text = std::move(a.payload)]() mutable {
      std::shared_ptr<const std::string> packed;
      std::shared_ptr<const std::vector<std::string>> parts;
      try {
        if (text_answer)
          parts = std::make_shared<const std::vector<std::string>>(pack_text_answer(text));
        else
          packed = std::make_shared<const std::string>(deflate_raw(text));
      } catch (const std::exception& e) {
        return finish({false, std::string("The answer could not be prepared: ") + e.what()});
      }
      std::string().swap(text);
      if (parts) return finish_packed(std::move(parts));
      post([this, finish, packed = std::move(packed)]() mutable {
        finish({true, std::string(1, kHandedOverMark) + hand_over(std::move(packed))});
      });
    });
  };

  // Calls are dispatched in the order they came in. A large message (a whole workspace being
  // saved) is parsed on the blocking pool: parsing megabytes of JSON here would hold the UI
  // loop, and with it the window's input and painting, for a large part of a second. The calls
  // behind it wait in the queue, so two saves of one store still reach their strand in order.
  auto call = std::make_shared<IncomingCall>();
  call->label = label ? label : "";
  call->allowed = w && local;
  call->sink = std::move(sink);
  incoming_.push_back(call);
  if (!jsc_value_is_string(value)) {
    call->ready = true;
    return run_incoming();
  }
  GString_ text(jsc_value_to_string(value));
  std::string_view view(text.get());
  if (view.size() <= kInlineMessageLimit) {
    // A message nested too deep is malformed: its arguments are copied and walked below.
    call->message = parse_json_or_discarded(view);
    call->ready = true;
    return run_incoming();
  }
  app_.runtime.spawn_blocking([this, call, text = std::move(text)]() mutable {
    Json message = parse_json_or_discarded(text.get());
    text.reset();
    post([this, call, message = std::move(message)]() mutable {
      call->message = std::move(message);
      call->ready = true;
      run_incoming();
    });
  });
}

void AppShell::run_incoming() {
  while (!incoming_.empty() && incoming_.front()->ready) {
    std::shared_ptr<IncomingCall> call = std::move(incoming_.front());
    incoming_.pop_front();
    Json& message = call->message;
    std::string name = message.is_object() && message.contains("cmd") && message["cmd"].is_string()
                           ? message["cmd"].get<std::string>()
                           : std::string();
    Json args = message.is_object() && message.contains("args") ? std::move(message["args"]) : Json();
    Invocation inv{name, std::move(args), call->label, Responder(name, std::move(call->sink))};
    if (name.empty()) {
      inv.responder.reject("Malformed command call");
      continue;
    }
    if (!call->allowed) {
      inv.responder.reject(FailureKind::Refused, "Commands are only available to the application's own pages");
      continue;
    }
    dispatch(app_, std::move(inv), true);
  }
}

void AppShell::deliver(Window& w, const std::string& event_json) {
  std::string script = "globalThis.__zembraDeliver && __zembraDeliver(" + js_string(event_json) + ")";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, kBridgeWorld, nullptr, nullptr,
                                      nullptr, nullptr);
}

void AppShell::emit(std::string_view event, const OrderedJson& payload) {
  std::string text = OrderedJson{{"event", event}, {"payload", payload}}.dump(
      -1, ' ', false, OrderedJson::error_handler_t::replace);
  post([this, text = std::move(text)] {
    for (auto& [label, w] : windows_) deliver(*w, text);
  });
}

void AppShell::emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) {
  std::string text = OrderedJson{{"event", event}, {"payload", payload}}.dump(
      -1, ' ', false, OrderedJson::error_handler_t::replace);
  post([this, label = std::string(label), text = std::move(text)] {
    if (Window* w = find(label)) deliver(*w, text);
  });
}

}  // namespace zembra::shell
