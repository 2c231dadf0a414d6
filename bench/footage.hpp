#pragma once
// Small clips for the Watcher's benchmarks: each passes the header check of a movie, and each
// numbered one has content of its own, as footage has.
#include <cstdio>
#include <string>

namespace zilk::bench {

inline const std::string movie = std::string("\0\0\0\x14", 4) + "ftypqt  " + std::string(20, 'x');

// A movie of the same size as `movie` whose content is its own.
inline std::string numbered_movie(size_t i) {
    char number[21];
    std::snprintf(number, sizeof number, "%020zu", i);
    return movie.substr(0, movie.size() - 20) + number;
}

} // namespace zilk::bench
