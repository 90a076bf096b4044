// Ordered map keyed by text: a flat vector of (key, value) pairs kept in insertion order, with
// linear lookup. The model tables it serves (parameter types, parameter names, belt keys) hold a
// handful of entries, where a scan beats hashing and the order is part of the meaning.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

template <class T>
struct OrderedMap {
    std::vector<std::pair<std::string, T>> entries;

    const T* find(std::string_view key) const {
        for (const auto& e : entries)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    T* find(std::string_view key) {
        for (auto& e : entries)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const T& at(std::string_view key) const {
        if (const T* v = find(key)) return *v;
        throw std::out_of_range("no entry '" + std::string(key) + "'");
    }
    // Insert-or-get: a new key is appended with a default value.
    T& operator[](std::string_view key) {
        if (T* v = find(key)) return *v;
        entries.emplace_back(std::string(key), T{});
        return entries.back().second;
    }
    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    auto begin() { return entries.begin(); }
    auto end() { return entries.end(); }

    bool operator==(const OrderedMap&) const = default;
};

}  // namespace kv
