// min_of, max_of: the smaller and the larger of values, decided by the
// comparison itself. min_of(x, y) is x when x is smaller than y and y
// otherwise; max_of(x, y) is x when x is larger than y and y otherwise.
// So a NaN in the second place comes through (min_of(1, NaN) is NaN, which
// the results then show), and a NaN in the first place gives the second
// value. More than two values are taken from the left, one at a time.
#pragma once

namespace slurrysim {

template <class T>
constexpr T min_of(T x, T y) {
    return x < y ? x : y;
}

template <class T, class... Rest>
constexpr T min_of(T x, T y, Rest... rest) {
    return min_of(min_of(x, y), rest...);
}

template <class T>
constexpr T max_of(T x, T y) {
    return x > y ? x : y;
}

template <class T, class... Rest>
constexpr T max_of(T x, T y, Rest... rest) {
    return max_of(max_of(x, y), rest...);
}

}  // namespace slurrysim
