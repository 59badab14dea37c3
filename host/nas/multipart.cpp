/*
 * Builds a multipart/form-data body as an ordered list of views. The views point either at framing
 * strings the body owns or at each part's data. MultipartBody fixes its framing in the
 * constructor, and its pieces stay valid only while the body and the parts' data live.
 */
#include "nas/multipart.hpp"

#include <openssl/rand.h>

#include <random>

#include "util/codec.hpp"

namespace {

// Percent-encodes the quote, CR and LF so a name stays inside its quoted header value; all other
// bytes pass unchanged.
std::string header_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

std::string multipart_boundary() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 on success; on any other result the bytes come from std::random_device
  // instead.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  return "QuillberryBoundary" + hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

MultipartBody::MultipartBody(const std::vector<MultipartPart>& parts, std::string_view boundary) {
  // All framing first: the views below must not see a vector that still grows.
  framing_.reserve(parts.size() + 1);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const MultipartPart& part = parts[i];
    std::string head = i == 0 ? "--" : "\r\n--";
    head += boundary;
    head += "\r\nContent-Disposition: form-data; name=\"" + header_quoted(part.name) + "\"";
    if (part.filename) head += "; filename=\"" + header_quoted(*part.filename) + "\"";
    head += "\r\n\r\n";
    framing_.push_back(std::move(head));
  }
  // The closing delimiter. With no parts the body is just "--" + boundary + "--\r\n".
  framing_.push_back((parts.empty() ? "--" : "\r\n--") + std::string(boundary) + "--\r\n");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    pieces_.push_back(framing_[i]);
    // Empty data adds no view; the bytes sent are the same.
    if (!parts[i].data.empty()) pieces_.push_back(parts[i].data);
  }
  pieces_.push_back(framing_.back());
  for (const auto piece : pieces_) size_ += piece.size();
}

std::string MultipartBody::joined() const {
  std::string out;
  out.reserve(size_);
  for (const auto piece : pieces_) out += piece;
  return out;
}
