#pragma once

namespace keelson {

// One visitor from several lambdas, for std::visit over error payloads.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace keelson
