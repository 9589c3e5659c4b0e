// SPDX-License-Identifier: Apache-2.0
#pragma once
// A value held on the heap, copied deeply: lets a view hold another view by value.

#include <memory>
#include <utility>

namespace WidgetUI {

template <typename T>
class Indirect {
  public:
    Indirect(T value) : value_(std::make_unique<T>(std::move(value))) {}
    Indirect(const Indirect& other) : value_(std::make_unique<T>(*other)) {}
    Indirect(Indirect&& other) noexcept = default;
    Indirect& operator=(const Indirect& other) {
        if (this != &other) value_ = std::make_unique<T>(*other);
        return *this;
    }
    Indirect& operator=(Indirect&& other) noexcept = default;
    ~Indirect() = default;

    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_.get(); }

    friend bool operator==(const Indirect& a, const Indirect& b) { return *a == *b; }

  private:
    std::unique_ptr<T> value_;
};

}  // namespace WidgetUI
