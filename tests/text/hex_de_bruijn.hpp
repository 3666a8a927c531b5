// A text that holds every string of four hexadecimal digits (upper case) exactly once as four
// characters in a row: the de Bruijn sequence of order 4 over the 16 digits, with its first
// three digits repeated at the end so that it need not wrap around. 65,539 characters.
#pragma once

#include <string>
#include <vector>

namespace quillbay::test {

inline std::string every_hex_quadruple() {
  constexpr int k = 16, n = 4;
  std::string out;
  std::vector<int> a(std::size_t{k} * n, 0);
  // The Lyndon words of length dividing n, in lexicographic order (Fredricksen, Kessler, Maiorana).
  auto step = [&](auto&& self, int t, int p) -> void {
    if (t > n) {
      if (n % p == 0)
        for (int i = 1; i <= p; ++i) out.push_back("0123456789ABCDEF"[a[i]]);
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (int j = a[t - p] + 1; j < k; ++j) {
      a[t] = j;
      self(self, t + 1, t);
    }
  };
  step(step, 1, 1);
  out += out.substr(0, n - 1);
  return out;
}

}  // namespace quillbay::test
