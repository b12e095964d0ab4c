/*
 * Turns a plain aggregate into a tuple of references to its members, at compile time.
 * `member_count` tries brace initialisers of growing length, with an `AnyMember` in each place,
 * until one more is refused. `members` then takes the branch for that count, because a structured
 * binding needs its names written out. Nothing is copied: the tuple refers into the record it was
 * given and must not outlive it.
 */
#pragma once
// The members of a request record, in declared order, without naming them: a record is a plain
// aggregate, so its members can be counted by brace initialisation and bound by a structured
// binding. The fuzz target of the request decoder writes a decoded record back as JSON with it.
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace lb::fuzz {

// Stands in for any member's initialiser while the members are counted; never called.
struct AnyMember {
    template <class T>
    operator T&() const&& noexcept {
        // The pointer lets the body name a T without constructing one, so a member type needs no
        // default constructor.
        static T* none = nullptr;
        return *none;
    }
};

// Only the length of `I` matters: the comma expression drops each index and leaves one `AnyMember`
// in its place.
template <class T, std::size_t... I>
constexpr bool brace_initialisable(std::index_sequence<I...>) {
    // Inside `requires`, a list that is too long gives false instead of a compile error, and
    // nothing in it is evaluated.
    return requires {
        T{(static_cast<void>(I), AnyMember{})...};
    };
}

// For a record of three members, lists of one, two and three are accepted and four is refused, so
// the count stops at N = 3. The shorter lists pass because an aggregate fills the members left
// over with their defaults; a member that cannot be left out would end the count early.
template <class T, std::size_t N = 0>
constexpr std::size_t member_count() {
    if constexpr (N < 20 && brace_initialisable<T>(std::make_index_sequence<N + 1>{}))
        return member_count<T, N + 1>();
    else
        return N;
}

// References to the members of `r`, in order.
template <class T>
auto members(T& r) {
    // A const record deduces T as const; the count is made on the plain type, while the bindings
    // below still give const references.
    constexpr std::size_t n = member_count<std::remove_const_t<T>>();
    // The count stops at 20, so 20 stands for that many or more and is refused. To handle a larger
    // record, raise the limit in `member_count`, raise this one and add the branch together.
    static_assert(n > 0 && n < 20, "a request record with no members or with more than this handles");
    // The empty first branch lets each real one begin with `else`. Branches not taken are never
    // instantiated, which is needed because a binding with the wrong number of names does not
    // compile.
    if constexpr (false) {
    } else if constexpr (n == 1) {
        // `auto&` binds to the caller's record; a plain `auto` would bind to a local copy and
        // leave the returned references dangling.
        auto& [f0] = r;
        return std::tie(f0);
    } else if constexpr (n == 2) {
        auto& [f0, f1] = r;
        return std::tie(f0, f1);
    } else if constexpr (n == 3) {
        auto& [f0, f1, f2] = r;
        return std::tie(f0, f1, f2);
    } else if constexpr (n == 4) {
        auto& [f0, f1, f2, f3] = r;
        return std::tie(f0, f1, f2, f3);
    } else if constexpr (n == 5) {
        auto& [f0, f1, f2, f3, f4] = r;
        return std::tie(f0, f1, f2, f3, f4);
    } else if constexpr (n == 6) {
        auto& [f0, f1, f2, f3, f4, f5] = r;
        return std::tie(f0, f1, f2, f3, f4, f5);
    } else if constexpr (n == 7) {
        auto& [f0, f1, f2, f3, f4, f5, f6] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6);
    } else if constexpr (n == 8) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6, f7);
    } else if constexpr (n == 9) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8);
    } else if constexpr (n == 10) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9);
    } else if constexpr (n == 11) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10);
    } else if constexpr (n == 12) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11);
    } else if constexpr (n == 13) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12);
    } else if constexpr (n == 14) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13);
    } else if constexpr (n == 15) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14);
    } else if constexpr (n == 16) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15);
    } else if constexpr (n == 17) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16);
    } else if constexpr (n == 18) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17);
    } else if constexpr (n == 19) {
        // The last count that the assertion lets through; a count without a branch would make the
        // function return void.
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18] = r;
        return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18);
    }
}

}  // namespace lb::fuzz
