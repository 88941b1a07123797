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

void add_counts(counts& to, const counts& from) {
    to.nodes += from.nodes;
    to.points += from.points;
    to.internet += from.internet;
    for (int k = 0; k < keyword_count; ++k) {
        to.by_keyword[k] += from.by_keyword[k];
    }
    for (int r = 0; r < reach_count; ++r) {
        to.by_reach[r] += from.by_reach[r];
    }
}

void add_group(group_change& to, const group_change& from) {
    add_counts(to.before, from.before);
    add_counts(to.after, from.after);
    to.added += from.added;
    to.removed += from.removed;
    to.changed += from.changed;
}

// Every entry is counted once, into the cell of its zone, region, net and hub; the zones,
// regions, nets and hubs are sums of cells afterwards. The entries come in address order,
// so the cell of the last entry is usually that of the next one.
class cell_table {
  public:
    group_change& at(const entry& e) {
        const std::uint64_t key = (std::uint64_t{e.zone} << 48) | (std::uint64_t{e.region} << 32) |
                                  (std::uint64_t{e.net} << 16) | e.hub;
        if (last_ == nullptr || key != last_key_) {
            last_ = &cells_[key];
            last_key_ = key;
        }
        return *last_;
    }
    void roll_up(comparison& out) {
        group_table zones, regions, nets, hubs;
        for (const auto& [key, c] : cells_) {
            const auto zone = static_cast<std::uint16_t>(key >> 48);
            const auto region = static_cast<std::uint16_t>(key >> 32);
            const auto net = static_cast<std::uint16_t>(key >> 16);
            const auto hub = static_cast<std::uint16_t>(key);
            add_group(zones.at(zone, zone, zone, 0), c);
            add_group(regions.at((std::uint64_t{zone} << 16) | region, zone, region, 0), c);
            add_group(nets.at((std::uint64_t{zone} << 16) | net, zone, net, 0), c);
            if (hub != 0) {
                add_group(hubs.at((std::uint64_t{zone} << 32) | (std::uint64_t{net} << 16) | hub,
                                  zone, hub, net),
                          c);
            }
        }
        out.zones = zones.take();
        out.regions = regions.take();
        out.nets = nets.take();
        out.hubs = hubs.take();
    }

  private:
    std::map<std::uint64_t, group_change> cells_;
    std::uint64_t last_key_ = 0;
    group_change* last_ = nullptr;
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
    cell_table cells;
    const std::size_t n0 = before.order.size(), n1 = after.order.size();
    std::size_t i = 0, j = 0;
    while (i < n0 || j < n1) {
        const entry* x = i < n0 ? &before.entries[before.order[i]] : nullptr;
        const entry* y = j < n1 ? &after.entries[after.order[j]] : nullptr;
        if (y == nullptr || (x != nullptr && x->key() < y->key())) {
            out.removed.push_back(before.order[i]);
            out.before.add(*x);
            group_change& g = cells.at(*x);
            g.before.add(*x);
            ++g.removed;
            ++i;
        } else if (x == nullptr || y->key() < x->key()) {
            out.added.push_back(after.order[j]);
            out.after.add(*y);
            group_change& g = cells.at(*y);
            g.after.add(*y);
            ++g.added;
            ++j;
        } else {
            field_set fields = differing_fields(before, *x, after, *y);
            out.before.add(*x);
            out.after.add(*y);
            cells.at(*x).before.add(*x);
            group_change& g = cells.at(*y);
            g.after.add(*y);
            g.changed += fields != 0;
            if (fields != 0) {
                out.changed.push_back({before.order[i], after.order[j], fields});
            } else {
                ++out.unchanged;
            }
            ++i;
            ++j;
        }
    }
    cells.roll_up(out);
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
