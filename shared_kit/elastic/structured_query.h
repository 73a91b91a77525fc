// How Count tells a structured query object from any other value it is handed: the object itself,
// by reference, through a reference wrapper or an optional, or a holder that points to one. Every
// other value (a text, a map, a number, no value) is no structured query, and the count then
// covers the whole index.
#pragma once

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/esclient/client.h"

namespace shared_kit::elastic {

// The query interface or a class derived from it.
template <typename T>
concept StructuredQuery = std::derived_from<std::remove_cv_t<T>, esclient::Query>;

// What dereferencing a holder gives.
template <typename Holder>
using Dereferenced = decltype(*std::declval<const Holder&>());

// A reference to a structured query that is kept elsewhere, not made for the expression alone.
template <typename Reference>
concept StructuredQueryLvalue =
    std::is_lvalue_reference_v<Reference> && StructuredQuery<std::remove_reference_t<Reference>>;

// A plain, shared or unique pointer, or any other pointer-like holder whose dereference is a
// reference to the structured query it holds.
template <typename Holder>
concept StructuredQueryHolder =
    !StructuredQuery<Holder> && StructuredQueryLvalue<Dereferenced<Holder>> &&
    requires(const Holder& holder) {
  { holder == nullptr } -> std::convertible_to<bool>;
};

// Pointer-like, but its dereference is a structured query made for that expression alone: a
// pointer to it would dangle before the count request is sent.
template <typename Holder>
concept TemporaryQueryHolder =
    !StructuredQuery<Holder> && !StructuredQueryLvalue<Dereferenced<Holder>> &&
    StructuredQuery<std::remove_reference_t<Dereferenced<Holder>>>;

// Whether a value gives its structured query only as a temporary, itself or through the reference
// wrapper or optional that holds it. Count refuses such a value at compile time.
template <typename Value>
inline constexpr bool kGivesQueryAsTemporary = TemporaryQueryHolder<Value>;
template <typename Value>
inline constexpr bool kGivesQueryAsTemporary<std::reference_wrapper<Value>> =
    kGivesQueryAsTemporary<std::remove_cv_t<Value>>;
template <typename Value>
inline constexpr bool kGivesQueryAsTemporary<std::optional<Value>> =
    kGivesQueryAsTemporary<std::remove_cv_t<Value>>;

template <typename Value>
concept CountQueryValue = !kGivesQueryAsTemporary<std::remove_cv_t<Value>>;

// A std::any is opened by naming the exact type it holds, so it shows a structured query only when
// it holds a plain or shared pointer to the query interface itself. Hand a holder of a derived
// class as it is rather than inside a std::any.
const esclient::Query* StructuredQueryIn(const std::any& query) noexcept;

template <typename T>
const esclient::Query* StructuredQueryIn(const std::reference_wrapper<T>& query);

template <typename T>
const esclient::Query* StructuredQueryIn(const std::optional<T>& query);

inline const esclient::Query* StructuredQueryIn(const StructuredQuery auto& query) {
  return std::addressof(static_cast<const esclient::Query&>(query));
}

inline const esclient::Query* StructuredQueryIn(const StructuredQueryHolder auto& holder) {
  if (holder == nullptr) return nullptr;
  return std::addressof(static_cast<const esclient::Query&>(*holder));
}

template <typename Other>
const esclient::Query* StructuredQueryIn(const Other&) {
  static_assert(!TemporaryQueryHolder<Other>, "a query given as a temporary would dangle");
  return nullptr;
}

// A reference wrapper and an optional stand for the value they hold; an empty optional is no value.
template <typename T>
const esclient::Query* StructuredQueryIn(const std::reference_wrapper<T>& query) {
  return StructuredQueryIn(query.get());
}

template <typename T>
const esclient::Query* StructuredQueryIn(const std::optional<T>& query) {
  if (!query) return nullptr;
  return StructuredQueryIn(*query);
}

}  // namespace shared_kit::elastic
