// multipart/form-data bodies, built by hand so the order and layout of the parts are
// exactly what DSM's upload expects.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;  // set: a file part (no content type of its own)
  std::string data;
};

// A fresh random boundary, long enough that no file will contain it by chance.
std::string multipart_boundary();

// "--boundary\r\nContent-Disposition: form-data; name=\"…\"[; filename=\"…\"]\r\n\r\n<data>\r\n"
// per part, then "--boundary--\r\n". In names and file names '"', CR and LF are written as
// %22, %0D and %0A, so a file name cannot break out of its header and forge another part.
std::string multipart_body(const std::vector<MultipartPart>& parts, std::string_view boundary);
