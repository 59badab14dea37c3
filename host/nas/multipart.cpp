#include "nas/multipart.hpp"

#include <openssl/rand.h>

#include <random>

#include "util/codec.hpp"

namespace {

std::string header_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

std::string multipart_boundary() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  return "QuillberryBoundary" + hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string multipart_body(const std::vector<MultipartPart>& parts, std::string_view boundary) {
  std::size_t size = boundary.size() + 8;
  for (const auto& part : parts) size += part.data.size() + part.name.size() + boundary.size() + 128;
  std::string body;
  body.reserve(size);
  for (const auto& part : parts) {
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += header_quoted(part.name);
    body += "\"";
    if (part.filename) {
      body += "; filename=\"";
      body += header_quoted(*part.filename);
      body += "\"";
    }
    body += "\r\n\r\n";
    body += part.data;
    body += "\r\n";
  }
  body += "--";
  body += boundary;
  body += "--\r\n";
  return body;
}
