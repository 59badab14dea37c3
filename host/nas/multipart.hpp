// multipart/form-data bodies, laid out by hand so the order and form of the parts are
// exactly what DSM's upload expects. The parts' data is not copied: a 20 MB photo stays in
// the one buffer it was decoded into, and is sent from there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;  // set: a file part (no content type of its own)
  std::string_view data;                // must outlive the body built from it
};

// A fresh random boundary, long enough that no file will contain it by chance.
std::string multipart_boundary();

// "--boundary\r\nContent-Disposition: form-data; name=\"…\"[; filename=\"…\"]\r\n\r\n<data>\r\n"
// per part, then "--boundary--\r\n". In names and file names '"', CR and LF are written as
// %22, %0D and %0A, so a file name cannot break out of its header and forge another part.
class MultipartBody {
 public:
  MultipartBody(const std::vector<MultipartPart>& parts, std::string_view boundary);
  MultipartBody(const MultipartBody&) = delete;  // the pieces point into the framing
  MultipartBody& operator=(const MultipartBody&) = delete;

  // The body in order: framing text and the parts' data.
  const std::vector<std::string_view>& pieces() const { return pieces_; }
  std::size_t size() const { return size_; }
  std::string joined() const;

 private:
  std::vector<std::string> framing_;
  std::vector<std::string_view> pieces_;
  std::size_t size_ = 0;
};
