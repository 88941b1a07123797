// Two issues compared address by address, and the totals of the issues of many weeks.
#include "report/report.h"

#include <map>
#include <strings.h>
#include <utility>

namespace report {

namespace {

bool same_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void split_flags(std::string_view flags, std::vector<std::string_view>& out) {
    out.clear();
    while (!flags.empty()) {
        std::size_t comma = flags.find(',');
        std::string_view flag = flags.substr(0, comma);
        if (!flag.empty()) {
            out.push_back(flag);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        flags.remove_prefix(comma + 1);
    }
}

bool contains_nocase(const std::vector<std::string_view>& list, std::string_view flag) {
    for (std::string_view f : list) {
        if (same_nocase(f, flag)) {
            return true;
        }
    }
    return false;
}

// The fields in which two entries of the same address differ.
field_set differing_fields(const issue& a, const entry& x, const issue& b, const entry& y) {
    if (a.line(x) == b.line(y)) {
        return 0;
    }
    field_set set = 0;
    if (x.kind != y.kind) {
        set |= field_bit(field::keyword);
    }
    for (field f : {field::name, field::location, field::sysop, field::phone, field::speed}) {
        if (a.get(x, f) != b.get(y, f)) {
            set |= field_bit(f);
        }
    }
    std::string_view fx = a.get(x, field::flags), fy = b.get(y, field::flags);
    if (fx != fy) {
        std::vector<std::string_view> added, removed;
        flag_changes(fx, fy, added, removed);
        if (!added.empty() || !removed.empty()) {
            set |= field_bit(field::flags);
        }
    }
    return set;
}

// The groups of one kind (zones, regions, nets or hubs), found by a key; the entries come
// in address order, so the group of the last entry is usually that of the next one.
class group_table {
  public:
    group_change& at(std::uint64_t key, std::uint16_t zone, std::uint16_t number,
                     std::uint16_t net) {
        if (last_ != nullptr && last_key_ == key) {
            return *last_;
        }
        auto [it, fresh] = groups_.try_emplace(key);
        if (fresh) {
            it->second.zone = zone;
            it->second.number = number;
            it->second.net = net;
        }
        last_key_ = key;
        last_ = &it->second;
        return *last_;
    }
    std::vector<group_change> take() {
        std::vector<group_change> out;
        out.reserve(groups_.size());
        for (auto& [key, g] : groups_) {
            out.push_back(g);
        }
        return out;
    }

  private:
    std::map<std::uint64_t, group_change> groups_;
    std::uint64_t last_key_ = 0;
    group_change* last_ = nullptr;
};

struct grouping {
    group_table zones, regions, nets, hubs;

    // Calls fn on every group the entry belongs to.
    template <typename Fn> void each(const entry& e, Fn fn) {
        fn(zones.at(e.zone, e.zone, e.zone, 0));
        fn(regions.at((std::uint64_t{e.zone} << 16) | e.region, e.zone, e.region, 0));
        fn(nets.at((std::uint64_t{e.zone} << 16) | e.net, e.zone, e.net, 0));
        if (e.hub != 0) {
            fn(hubs.at((std::uint64_t{e.zone} << 32) | (std::uint64_t{e.net} << 16) | e.hub, e.zone,
                       e.hub, e.net));
        }
    }
};

} // namespace

void counts::add(const entry& e) {
    ++by_keyword[static_cast<int>(e.kind)];
    if (e.is_point()) {
        ++points;
        return;
    }
    ++nodes;
    ++by_reach[static_cast<int>(e.reachable())];
    if (e.internet) {
        ++internet;
    }
}

void flag_changes(std::string_view before, std::string_view after,
                  std::vector<std::string_view>& added, std::vector<std::string_view>& removed) {
    std::vector<std::string_view> old_flags, new_flags;
    split_flags(before, old_flags);
    split_flags(after, new_flags);
    added.clear();
    removed.clear();
    for (std::string_view f : new_flags) {
        if (!contains_nocase(old_flags, f) && !contains_nocase(added, f)) {
            added.push_back(f);
        }
    }
    for (std::string_view f : old_flags) {
        if (!contains_nocase(new_flags, f) && !contains_nocase(removed, f)) {
            removed.push_back(f);
        }
    }
}

comparison compare(const issue& before, const issue& after) {
    comparison out;
    grouping groups;
    const std::size_t n0 = before.order.size(), n1 = after.order.size();
    std::size_t i = 0, j = 0;
    while (i < n0 || j < n1) {
        const entry* x = i < n0 ? &before.entries[before.order[i]] : nullptr;
        const entry* y = j < n1 ? &after.entries[after.order[j]] : nullptr;
        if (y == nullptr || (x != nullptr && x->key() < y->key())) {
            out.removed.push_back(before.order[i]);
            out.before.add(*x);
            groups.each(*x, [&](group_change& g) {
                g.before.add(*x);
                ++g.removed;
            });
            ++i;
        } else if (x == nullptr || y->key() < x->key()) {
            out.added.push_back(after.order[j]);
            out.after.add(*y);
            groups.each(*y, [&](group_change& g) {
                g.after.add(*y);
                ++g.added;
            });
            ++j;
        } else {
            field_set fields = differing_fields(before, *x, after, *y);
            out.before.add(*x);
            out.after.add(*y);
            groups.each(*x, [&](group_change& g) { g.before.add(*x); });
            groups.each(*y, [&](group_change& g) {
                g.after.add(*y);
                g.changed += fields != 0;
            });
            if (fields != 0) {
                out.changed.push_back({before.order[i], after.order[j], fields});
            } else {
                ++out.unchanged;
            }
            ++i;
            ++j;
        }
    }
    out.zones = groups.zones.take();
    out.regions = groups.regions.take();
    out.nets = groups.nets.take();
    out.hubs = groups.hubs.take();
    return out;
}

history_point summarize(const issue& list) {
    history_point p;
    p.name = list.name;
    p.header = list.header;
    p.by_region = list.zone_list;
    p.bad_lines = list.bad.size();
    std::map<std::uint32_t, counts> groups;
    std::uint32_t last_key = 0xFFFFFFFFu;
    counts* last = nullptr;
    for (std::uint32_t index : list.order) {
        const entry& e = list.entries[index];
        p.totals.add(e);
        std::uint32_t key = (std::uint32_t{e.zone} << 16) | (p.by_region ? e.region : e.net);
        if (last == nullptr || key != last_key) {
            last = &groups[key];
            last_key = key;
        }
        last->add(e);
    }
    p.groups.reserve(groups.size());
    for (auto& [key, c] : groups) {
        group_total g;
        g.zone = static_cast<std::uint16_t>(key >> 16);
        g.number = static_cast<std::uint16_t>(key & 0xFFFF);
        g.totals = c;
        p.groups.push_back(g);
    }
    return p;
}

bool read_history(const std::vector<std::string>& paths, history& out, std::string& error) {
    for (const std::string& path : paths) {
        issue list;
        std::string why;
        if (!read_issue(path, list, why)) {
            error = path + ": " + why;
            return false;
        }
        out.points.push_back(summarize(list));
    }
    return true;
}

} // namespace report
