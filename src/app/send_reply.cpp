/*
 * Moves an oversized body into shared ownership and leaves only its head in the JSON.
 */
#include "app/send_reply.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zembra {

Answer send_reply_answer(http::HttpResponse reply) {
  if (!reply.bodyText || reply.bodyText->size() <= kInlineAnswerLimit)
    return {true, http::reply_json_text(std::move(reply))};
  auto body = std::make_shared<const std::string>(std::move(*reply.bodyText));
  // UTF-8 continuation bytes look like 10xxxxxx, so the cut steps back to a character's first
  // byte. `arriving_from` is that same offset, so no byte is lost or repeated.
  std::size_t cut = std::min(kArrivingHeadBytes, body->size());
  while (cut > 0 && (static_cast<unsigned char>((*body)[cut]) & 0xC0) == 0x80) --cut;
  reply.bodyText = body->substr(0, cut);
  Answer a{true, http::reply_json_text(std::move(reply))};
  a.arriving_key = "bodyText";
  a.arriving = std::move(body);
  a.arriving_from = cut;
  return a;
}

}  // namespace zembra
