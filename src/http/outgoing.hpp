// A send request turned into what goes on the wire: the checked method, the URL, the header
// list and the encoded body (form, multipart or file bytes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/records.hpp"
#include "http/url.hpp"
#include "lib/result.hpp"

namespace zembra::http {

struct OutgoingRequest {
  std::string method;
  Url url;
  // The headers as sent, names as given, all values of one name together; every Cookie header
  // in one field, its values joined with "; ".
  HeaderList headers;
  // The body bytes; nothing for a request without a body.
  std::optional<std::string> body;
  // A multipart body: reported as streamed in the traces.
  bool multipart = false;
};

// Checks, in this order, the method, the URL, every header, the User-Agent option and the
// body (reading files), and builds the request. Errors: "Invalid method: {as received}",
// the texts of parse_request_url, an error naming a scheme other than http and https,
// "Invalid header name: {}", "Invalid value for header {}", "Could not read file {}: {}",
// "Invalid content type {}: {}".
Result<OutgoingRequest> build_outgoing(const SendRequest& request);

// The method trimmed of Unicode white space and upper-cased (Unicode rules), or an error when
// it is not an HTTP token.
Result<std::string> normalize_method(std::string_view method);

// application/x-www-form-urlencoded, as browsers write it: space as "+", pairs joined by "&".
std::string form_urlencode(const HeaderList& fields);

// The media type for a file name's extension; "application/octet-stream" when unknown.
std::string_view guess_media_type(std::string_view path);

// True for "type/subtype" with optional "; name=value" parameters (token or quoted values).
bool is_valid_media_type(std::string_view type);

// The file name a multipart file part carries: the last component of the path, or "file".
std::string multipart_file_name(std::string_view path);

struct FormPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string data;
};

// multipart/form-data (RFC 7578) with the given boundary.
std::string encode_multipart(const std::vector<FormPart>& parts, std::string_view boundary);

// The whole file; the error is "Could not read file {path}: {reason}".
Result<std::string> read_body_file(const std::string& path);

}  // namespace zembra::http
