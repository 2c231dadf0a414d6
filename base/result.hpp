#pragma once
// Failures are values: an operation answers its result or an error text written for the user.
#include <expected>
#include <string>
#include <utility>

namespace zilk {

// Marked [[nodiscard]]: a result left unread is an error nobody sees.
template <class T> class [[nodiscard]] Result : public std::expected<T, std::string> {
    using Base = std::expected<T, std::string>;

public:
    using Base::Base;
    Result() = default;
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}
};

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

} // namespace zilk
