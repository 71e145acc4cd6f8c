// Attribute name -> value, ordered byte-wise by name, with the interface of a
// std::map. An element of a register description has a handful of
// attributes, and there are thousands of elements: one sorted array each
// costs one allocation where a tree costs one per attribute.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class AttrsMap {
public:
    typedef std::string key_type;
    typedef std::string mapped_type;
    typedef std::pair<std::string, std::string> value_type;
    typedef std::vector<value_type>::iterator iterator;
    typedef std::vector<value_type>::const_iterator const_iterator;
    typedef std::vector<value_type>::size_type size_type;

    AttrsMap() {}
    // As a std::map built from the list: the first of a name counts.
    AttrsMap(std::initializer_list<value_type> items) { assign(std::vector<value_type>(items), false); }

    // Replaces the content with items; of items with the same name the last
    // one counts when lastWins, else the first. Sorts once, so that a long
    // list costs n log n and not n^2.
    void assign(std::vector<value_type> items, bool lastWins)
    {
        sortByName(items);
        size_t kept = 0;
        for (size_t i = 0; i < items.size(); i++) {
            if (kept > 0 && items[kept - 1].first == items[i].first) {
                if (lastWins) {
                    items[kept - 1].second = std::move(items[i].second);
                }
                continue;
            }
            if (kept != i) {
                items[kept] = std::move(items[i]);
            }
            kept++;
        }
        items.erase(items.begin() + (std::ptrdiff_t)kept, items.end());
        _items = std::move(items);
    }

    // Replaces the content with the name/value pairs of a list of C strings
    // ended by a null name, as the XML reader hands an element's attributes
    // over, leaving out the pairs keep(name, value) refuses; of equal names
    // the last one counts. Sorted as pointers, so that each string is built
    // once, in its place.
    template <class Keep>
    void assignFromList(const char* const* list, Keep keep)
    {
        // Pair numbers in name order; a short list on the stack.
        int shortOrder[16];
        std::vector<int> longOrder;
        int n = 0;
        while (list && list[2 * n]) {
            n++;
        }
        if (n > 16) {
            longOrder.resize((size_t)n);
        }
        int* order = n > 16 ? longOrder.data() : shortOrder;
        int kept = 0;
        for (int i = 0; i < n; i++) {
            if (keep(list[2 * i], list[2 * i + 1])) {
                order[kept++] = i;
            }
        }
        auto before = [list](int a, int b) { return std::strcmp(list[2 * a], list[2 * b]) < 0; };
        if (kept > 16) {
            std::stable_sort(order, order + kept, before);
        } else {
            for (int i = 1; i < kept; i++) {
                const int moving = order[i];
                int j = i;
                for (; j > 0 && before(moving, order[j - 1]); j--) {
                    order[j] = order[j - 1];
                }
                order[j] = moving;
            }
        }
        _items.clear();
        _items.reserve((size_t)kept);
        for (int k = 0; k < kept; k++) {
            const char* name = list[2 * order[k]];
            const char* value = list[2 * order[k] + 1];
            if (k > 0 && std::strcmp(list[2 * order[k - 1]], name) == 0) {
                _items.back().second = value;
            } else {
                _items.emplace_back(name, value);
            }
        }
    }

    iterator begin() { return _items.begin(); }
    iterator end() { return _items.end(); }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }
    bool empty() const { return _items.empty(); }
    size_type size() const { return _items.size(); }
    void clear() { _items.clear(); }

    iterator find(const std::string& name)
    {
        iterator it = lowerBound(name);
        return it != _items.end() && it->first == name ? it : _items.end();
    }
    const_iterator find(const std::string& name) const { return const_cast<AttrsMap*>(this)->find(name); }
    size_type count(const std::string& name) const { return find(name) == end() ? 0 : 1; }

    std::string& operator[](const std::string& name)
    {
        iterator it = lowerBound(name);
        if (it == _items.end() || it->first != name) {
            it = _items.emplace(it, name, std::string());
        }
        return it->second;
    }
    std::string& at(const std::string& name)
    {
        iterator it = find(name);
        if (it == _items.end()) {
            throw std::out_of_range("AttrsMap::at: no attribute " + name);
        }
        return it->second;
    }
    const std::string& at(const std::string& name) const { return const_cast<AttrsMap*>(this)->at(name); }

    // Adds the pair unless the name is there already (as std::map does).
    std::pair<iterator, bool> insert(const value_type& item) { return emplace(item.first, item.second); }
    template <class K, class V>
    std::pair<iterator, bool> emplace(K&& name, V&& value)
    {
        std::string key(std::forward<K>(name));
        iterator it = lowerBound(key);
        if (it != _items.end() && it->first == key) {
            return std::make_pair(it, false);
        }
        it = _items.emplace(it, std::move(key), std::string(std::forward<V>(value)));
        return std::make_pair(it, true);
    }
    size_type erase(const std::string& name)
    {
        iterator it = find(name);
        if (it == _items.end()) {
            return 0;
        }
        _items.erase(it);
        return 1;
    }

    bool operator==(const AttrsMap& other) const { return _items == other._items; }
    bool operator!=(const AttrsMap& other) const { return _items != other._items; }

private:
    static bool byName(const value_type& a, const value_type& b) { return a.first < b.first; }
    // Stable; a short list (the usual element) is sorted in place without the
    // buffer std::stable_sort allocates.
    static void sortByName(std::vector<value_type>& items)
    {
        if (items.size() > 16) {
            std::stable_sort(items.begin(), items.end(), byName);
            return;
        }
        for (size_t i = 1; i < items.size(); i++) {
            if (!byName(items[i], items[i - 1])) {
                continue;
            }
            value_type moving = std::move(items[i]);
            size_t j = i;
            for (; j > 0 && byName(moving, items[j - 1]); j--) {
                items[j] = std::move(items[j - 1]);
            }
            items[j] = std::move(moving);
        }
    }
    iterator lowerBound(const std::string& name)
    {
        // Names are added in order more often than not: the end first.
        if (_items.empty() || _items.back().first < name) {
            return _items.end();
        }
        return std::lower_bound(_items.begin(), _items.end(), name,
                                [](const value_type& item, const std::string& key) { return item.first < key; });
    }

    std::vector<value_type> _items;
};
