// The script that carries command calls and events between a page and native code. It runs
// in a script world of its own in the top frame of the application's pages; the page
// reaches it only through DOM events on its document:
//   page -> bridge  "zembra:invoke"  detail "<id> <JSON {cmd, args}>"
//   bridge -> page  "zembra:answer"  detail "<id> <1|0|2|3|4|5|6> <JSON value | error text | token | text | token | kind text | parts and JSON>"
//                   (0: a failure of kind "failed"; 5: a failure, its kind, a space and its text;
//                    2: the answer is large; fetch its JSON, raw DEFLATE, from /__answer/<token>;
//                    3: the value is this text itself, not JSON;
//                    4: the value is a large text, in parts: "<token> <token> …"; fetch each
//                       part, raw DEFLATE on its own, from /__answer/<token> and join them in order;
//                    6: "<member> <size> <token> <token> …\n<JSON value>": the value's string member
//                       holds only the start of its text, whose rest comes in parts as for 4)
//   bridge -> page  "zembra:event"   detail "<JSON {event, payload}>"
// It reports the keys the page takes to the shell's input order (shell/input_order.hpp) and
// when the page's code takes input ("zembra:input-ready" from the page), and a title changed
// on an element under the pointer, for the tooltip (shell/tooltips.hpp).
// It also sends link clicks that must open outside the application to the opener.
#pragma once

namespace zembra::shell {

inline constexpr char kBridgeScript[] = R"js((() => {
  if (location.origin !== 'zembra://localhost') return;
  const handler = window.webkit.messageHandlers.zembra;
  const answer = (id, code, payload) =>
    document.dispatchEvent(new CustomEvent('zembra:answer', { detail: id + ' ' + code + ' ' + payload }));
  document.addEventListener('zembra:invoke', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const space = detail.indexOf(' ');
    if (space < 1) return;
    const id = detail.slice(0, space);
    handler.postMessage(detail.slice(space + 1)).then(
      (json) => {
        const mark = json.charCodeAt(0);
        if ((mark >= 1 && mark <= 3) || mark === 5) answer(id, mark + 1, json.slice(1));
        else answer(id, 1, json);
      },
      (error) => {
        const message = error && typeof error.message === 'string' ? error.message : String(error);
        if (message.charCodeAt(0) === 4) answer(id, 5, message.slice(1));
        else answer(id, 0, message);
      });
  });
  globalThis.__zembraDeliver = (text) =>
    document.dispatchEvent(new CustomEvent('zembra:event', { detail: text }));

  // The shell holds a click behind the keys typed before it until the page has had them: it
  // queues a key no keyboard has ("Attn") behind them, which no one else here sees, and pings
  // the page while it waits; each key the page takes is reported. A ping's answer says whether
  // the caret is in a frame, where the keys still to come go.
  const inFrame = () => (document.activeElement && document.activeElement.tagName === 'IFRAME' ? 1 : 0);
  // A key typed after a press waits in the shell until the page has had the press and its
  // release, which is when a click acts (opens a dialog, moves the caret): each press is counted
  // and said once its release is through.
  // Every key the page's document takes is counted and said, so that the shell knows, should
  // the page stop answering later, whether the keys it had handed over had all been taken.
  const report = (kind, ping) => handler.postMessage([kind, fences, ping, inFrame(), presses, keys]).catch(() => {});
  let fences = 0;
  let presses = 0;
  let keys = 0;
  let waiting = false;
  const released = (event) => {
    if (!event.isTrusted) return;
    presses++;
    report(4, 0);
  };
  window.addEventListener('pointerup', released, true);
  window.addEventListener('pointercancel', released, true);
  window.addEventListener('keydown', (event) => {
    if (event.key === 'Attn') {
      event.preventDefault();
      event.stopImmediatePropagation();
      fences++;
      waiting = false;
      report(1, 0);
    } else if (event.isTrusted) {
      keys++;
      report(2, 0);
    }
  }, true);
  globalThis.__zembraInputPing = (ping) => {
    waiting = ping > 0;
    if (waiting) report(3, ping);
  };
  // The shell holds all input from the window's showing until the page's code takes it: the
  // page says so once it holds input itself, and a page whose code never came is as ready as it
  // will be when its document is parsed (its module scripts have run by then).
  let ready = false;
  const sayReady = () => {
    if (ready) return;
    ready = true;
    report(6, 0);
  };
  document.addEventListener('zembra:input-ready', sayReady);
  // While the window starts, the engine may hold a click for long, answering pings meanwhile:
  // the shell keeps the keys after it waiting until the page has had it, and is told here when
  // the page's start-up is over. A page whose code never said it takes input has no start-up.
  let settled = false;
  const saySettled = () => {
    if (settled) return;
    settled = true;
    report(8, 0);
  };
  document.addEventListener('zembra:input-settled', saySettled);
  document.addEventListener('DOMContentLoaded', () => {
    if (!ready) saySettled();
    sayReady();
  });
  // The page asks to hear once it has had every input event the window got so far (it counts
  // what went nowhere); the shell answers once a fence sent behind them has come. Cancelling the
  // event tells the page that someone answers.
  document.addEventListener('zembra:input-flush', (event) => {
    event.preventDefault();
    handler.postMessage([7, fences, 0, inFrame(), presses, keys]).catch(() => {})
      .then(() => document.dispatchEvent(new Event('zembra:input-flushed')));
  });

  // The engine reads a tooltip's text only when the pointer moves. Until it moves again, the
  // shell takes the title under the pointer from here: reported when a title changes on an
  // element under the pointer (once for all the changes of one task), and asked for after a
  // click. Null: nothing to say (no pointer seen yet, or a frame is under it).
  let pointer = null;
  window.addEventListener('mousemove', (event) => { pointer = [event.clientX, event.clientY]; },
                          { capture: true, passive: true });
  const titleUnderPointer = () => {
    const under = pointer && document.elementFromPoint(pointer[0], pointer[1]);
    if (!under || under.tagName === 'IFRAME') return null;
    const titled = under.closest('[title]');
    return titled ? titled.getAttribute('title') : '';
  };
  globalThis.__zembraTitleUnderPointer = titleUnderPointer;
  let titleReport = false;
  new MutationObserver((records) => {
    if (titleReport) return;
    for (const r of records) {
      // A title set again to what it was (as a pointer move may do) changes nothing.
      if (r.target.nodeType !== 1 || r.target.getAttribute('title') === r.oldValue || !r.target.matches(':hover')) continue;
      titleReport = true;
      setTimeout(() => {
        titleReport = false;
        handler.postMessage([5, titleUnderPointer()]).catch(() => {});
      });
      return;
    }
  }).observe(document, { attributes: true, attributeOldValue: true, attributeFilter: ['title'], subtree: true });

  // A primary click on a link that asks for a new window (or with Ctrl or Shift) opens the
  // link with the system's handler, unless the page already handled the click.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node && node.tagName === 'A');
    if (!link || !link.href) return;
    const base = document.querySelector('base');
    const target = link.target || (base && base.target) || '';
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    if (!/^(https?|mailto|tel):/.test(link.href)) return;
    event.preventDefault();
    handler.postMessage(JSON.stringify({ cmd: 'plugin:opener|open_url', args: { url: link.href } })).catch(() => {});
  });
})();)js";

}  // namespace zembra::shell
