// Realistic server-rendered message HTML for the benchmarks.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace pellix::bench {

// `count` message bodies of the kinds a busy realm sends.
std::vector<std::string> messageCorpus(int count);

// `count` Zulip message objects over a few dozen conversations, ids 1..count.
nlohmann::json messageWindow(int count, long long ownUserId);

}  // namespace pellix::bench
