// The profile parser over any text: one of its failure words or a profile
// that holds together, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profile/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  profile::ProfileResult r = profile::parseProfile(text);
  if (!r.ok()) {
    if (r.error != "profile" && r.error != "unsupported" && r.error != "route" && r.error != "dns") std::abort();
    return 0;
  }
  const profile::Profile& p = r.profile;
  // What a parsed profile promises its users.
  if (p.addrs.empty() || p.addrs.size() > 8 || p.dns.empty() || p.dns.size() > 6 || p.routes.empty() ||
      p.routes.size() > 1024 || p.mtu < 576 || p.mtu > 9000 || p.host.empty() || p.port.empty() ||
      p.config.compare(0, 12, "private_key=") != 0)
    std::abort();
  for (const auto& d : p.dns)
    if (!profile::permits(p, d)) std::abort();
  // The helpers on the pieces the parser hands out.
  (void)profile::key(text.substr(0, 44));
  (void)profile::boundedSpec(text.substr(0, 4096));
  return 0;
}
