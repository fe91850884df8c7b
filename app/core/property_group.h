// The last values of the properties that share one notify signal. A
// controller recomputes its groups after a change and emits only the
// signals of those that moved, so a binding re-evaluates when its own value
// may have changed and not on every change of the controller.
#pragma once

#include <optional>
#include <tuple>
#include <utility>

namespace pellix {

template <class... T>
class PropertyGroup {
 public:
  // True when the values differ from the last ones (always the first time).
  bool update(T... values) {
    std::tuple<T...> next(std::move(values)...);
    if (_last && *_last == next) return false;
    _last = std::move(next);
    return true;
  }

 private:
  std::optional<std::tuple<T...>> _last;
};

}  // namespace pellix
