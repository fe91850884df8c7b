#include "host_name.h"

namespace pellix::tunnel {

bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  int labels = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    ++labels;
    start = end + 1;
  }
  return labels >= 2;
}

}  // namespace pellix::tunnel
