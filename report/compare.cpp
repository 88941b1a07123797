// Two issues compared address by address, and the totals of the issues of many weeks.
#include "report/report.h"

#include "platform/parallel_split.h"
#include "report/flag_tally.h"

#include <algorithm>
#include <map>
#include <strings.h>
#include <unordered_map>
#include <utility>

namespace report {

namespace {

// The sizes are compared first, so strncasecmp stays within both views, which have no terminating
// NUL to stop it.
bool same_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The pieces put into out are views into the bytes of flags and are valid only as long as those
// bytes. Empty pieces are dropped: "CM,,XA," gives CM and XA.
void split_flags(std::string_view flags, std::vector<std::string_view>& out) {
    out.clear();
    while (!flags.empty()) {
        std::size_t comma = flags.find(',');
        std::string_view flag = flags.substr(0, comma);
        if (!flag.empty()) {
            out.push_back(flag);
        }
        // After the last flag there is no comma. Without this exit npos + 1 would wrap to 0,
        // nothing would be removed and the loop would never end.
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
    // Equal lines settle the question without taking the fields apart.
    if (a.line(x) == b.line(y)) {
        return 0;
    }
    field_set set = 0;
    if (x.kind != y.kind) {
        set |= field_bit(field::keyword);
    }
    for (field f : {field::name, field::location, field::sysop, field::phone, field::speed}) {
        // These fields are compared byte for byte, so a change of upper or lower case alone counts
        // as a difference here, unlike in the flags below.
        if (a.get(x, f) != b.get(y, f)) {
            set |= field_bit(f);
        }
    }
    // The flags are compared as a set without regard to case: "CM,XA" against "xa,CM" sets no bit.
    // The result can therefore be 0 although the two lines differ, and compare_part then counts
    // the entry as unchanged.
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

// The groups of one kind (zones, regions, nets or hubs), each under a key that orders
// them, gathered from the cells in cell order: the cells of one group mostly follow one
// another, and the groups are sorted and merged once at the end when they did not.
class group_table {
  public:
    // most is the highest number of groups that can be started. roll_up passes its number of
    // cells, so neither vector has to move its elements while groups are added.
    explicit group_table(std::size_t most) {
        keys_.reserve(most);
        groups_.reserve(most);
    }
    // Only the last group is looked at. A key that comes back after another one starts a second
    // group of the same key, which take() merges with the first.
    group_change& at(std::uint64_t key, std::uint16_t zone, std::uint16_t number,
                     std::uint16_t net) {
        if (!keys_.empty() && keys_.back() == key) {
            return groups_.back();
        }
        // Goes false at the first key that is lower than the one before it and stays false. Equal
        // neighbours never get here, so as long as it is true the keys are strictly ascending and
        // take() has nothing to sort or merge.
        sorted_ = sorted_ && (keys_.empty() || keys_.back() < key);
        keys_.push_back(key);
        group_change& g = groups_.emplace_back();
        g.zone = zone;
        g.number = number;
        g.net = net;
        return g;
    }
    std::vector<group_change> take();

  private:
    // Parallel to groups_: keys_[i] is the key of groups_[i], so whatever moves or drops an
    // element of one must do the same to the other.
    std::vector<std::uint64_t> keys_;
    std::vector<group_change> groups_;
    bool sorted_ = true;
};

// A field added to counts must be added here too, or it is lost when parts and cells are summed.
void add_counts(counts& to, const counts& from) {
    to.nodes += from.nodes;
    to.points += from.points;
    to.internet += from.internet;
    to.cm += from.cm;
    to.binkp += from.binkp;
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
    to.moved_in += from.moved_in;
    to.moved_out += from.moved_out;
}

// Moves the groups out, so a table can be taken from only once.
std::vector<group_change> group_table::take() {
    if (!sorted_) {
        // Sorted where they stand (by a sorted list of places, each group moved along its
        // cycle), then the groups of one key merged into the first of them.
        const std::size_t n = groups_.size();
        // by_key[i] becomes the place from which the group that belongs at i has to come. Keys 30,
        // 10, 20 give 1, 2, 0.
        std::vector<std::size_t> by_key(n);
        for (std::size_t i = 0; i < n; ++i) {
            by_key[i] = i;
        }
        // Stable, so groups of one key stay in the order they were started and the merge below
        // keeps the first of them.
        std::stable_sort(by_key.begin(), by_key.end(),
                         [&](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
        for (std::size_t i = 0; i < n; ++i) {
            // The group here is in its place already, either from the start or because an earlier
            // cycle put it there.
            if (by_key[i] == i) {
                continue;
            }
            // The first step of the cycle overwrites this group, so it is kept aside until its own
            // place is reached. With keys 30, 10, 20 the cycle from 0 saves 30, moves 10 to place
            // 0 and 20 to place 1, then stores 30 at place 2.
            const group_change first = groups_[i];
            const std::uint64_t first_key = keys_[i];
            std::size_t at = i;
            while (by_key[at] != i) {
                const std::size_t from = by_key[at];
                groups_[at] = groups_[from];
                keys_[at] = keys_[from];
                // Marks the place as settled, which is what lets the outer loop pass over it
                // later.
                by_key[at] = at;
                at = from;
            }
            groups_[at] = first;
            keys_[at] = first_key;
            by_key[at] = at;
        }
        // Equal keys are neighbours now. kept is never ahead of i, so writing to the front
        // overwrites no group that is still to be read: keys 10, 10, 20 end as 10, 20 with kept at
        // 2.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (kept > 0 && keys_[kept - 1] == keys_[i]) {
                add_group(groups_[kept - 1], groups_[i]);
            } else {
                groups_[kept] = groups_[i];
                keys_[kept] = keys_[i];
                ++kept;
            }
        }
        groups_.resize(kept);
    }
    // A member is not moved by a plain return; without std::move the whole vector would be copied.
    return std::move(groups_);
}

// Every entry is counted once, into the cell of its zone, region, net and hub; the zones,
// regions, nets and hubs are sums of cells afterwards. The entries come in address order,
// so the cell of the last entry is usually that of the next one.
class cell_table {
  public:
    group_change& at(const entry& e) {
        // Sixteen bits for each number, the zone highest, so the map runs by zone, then region,
        // net and hub. Zone 2, region 24, net 240 without a hub is 0x0002001800F00000. roll_up
        // takes the key apart with the same shifts, so the two must be changed together.
        const std::uint64_t key = (std::uint64_t{e.zone} << 48) | (std::uint64_t{e.region} << 32) |
                                  (std::uint64_t{e.net} << 16) | e.hub;
        // The null test covers the first call, when last_key_ holds no real key yet. The pointer
        // stays good afterwards because std::map does not move its elements when others are
        // inserted.
        if (last_ == nullptr || key != last_key_) {
            last_ = &cells_[key];
            last_key_ = key;
        }
        return *last_;
    }
    const std::map<std::uint64_t, group_change>& cells() const { return cells_; }

  private:
    std::map<std::uint64_t, group_change> cells_;
    std::uint64_t last_key_ = 0;
    group_change* last_ = nullptr;
};

} // namespace

void counts::add(const entry& e) {
    // Points are counted by keyword as well, but they return below before the reach and flag
    // counts, which therefore cover nodes only.
    ++by_keyword[static_cast<int>(e.kind)];
    if (e.is_point()) {
        ++points;
        return;
    }
    ++nodes;
    ++by_reach[static_cast<int>(e.reachable())];
    internet += e.internet;
    cm += e.cm;
    binkp += e.binkp;
}

// The views in added point into after and those in removed into before, so both texts must outlive
// the lists. The second test in each loop reports a repeated flag once: "CM,XA" to "cm,IBN,IBN"
// gives IBN added and XA removed.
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

namespace {

// The comparison of the entries from positions i0 and j0 of the two orders up to i1 and
// j1: one part of the whole, with its own lists, totals and cells.
struct compared_part {
    // Stays 0 for the first part, so that the search in find_moves finds a part for an address
    // below all the cuts.
    std::uint64_t from_key = 0; // the lowest address of the part
    // Half-open ranges of positions in the order lists, not of entry indexes: i0 to i1 in before,
    // j0 to j1 in after.
    std::size_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
    comparison out;
    cell_table cells;
};

// Merges two lists, both of which must be ascending by key(). It writes to its own part only, so
// several parts can be compared at the same time.
void compare_part(const issue& before, const issue& after, compared_part& part) {
    comparison& out = part.out;
    cell_table& cells = part.cells;
    std::size_t i = part.i0, j = part.j0;
    while (i < part.i1 || j < part.j1) {
        const entry* x = i < part.i1 ? &before.entries[before.order[i]] : nullptr;
        const entry* y = j < part.j1 ? &after.entries[after.order[j]] : nullptr;
        // The lower address has no partner on the other side. Listings of the same address are
        // paired one by one: 5, 5, 7 against 5, 6, 7 pairs the first 5s, removes the second 5,
        // adds 6 and pairs the 7s.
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
            // The same address can stand under another region or hub in the two issues, so each
            // side is counted in its own cell. A change is counted in the cell of the later
            // listing.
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
}

// Long lists are compared in parts of at least this many entries, on a few threads.
constexpr std::size_t entries_per_part = std::size_t{1} << 16;
// The flags of the entries that differ are read in parts of at least this many entries.
constexpr std::size_t entries_per_flag_part = 1024;
constexpr std::size_t most_parts = 4;

// The key of a move: system name and sysop.
std::string move_key(const issue& list, const entry& e) {
    std::string key(list.get(e, field::name));
    // The comma keeps the two fields apart, so that "AB" with "C" and "A" with "BC" give different
    // keys. An entry with neither field gets "," alone, which find_moves refuses.
    key += ',';
    key += list.get(e, field::sysop);
    for (char& c : key) {
        // Only the letters A to Z are folded; other bytes stay as they are, whatever the locale.
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return key;
}

// Turns each removed entry and added entry that are the only ones of their name and
// sysop into a move, taking them off the removed and added lists and their cells (those
// of the parts that compared them).
void find_moves(const issue& before, const issue& after, comparison& out,
                std::vector<compared_part>& parts) {
    // Goes back from the last part to one that starts at or below the address. Where two parts
    // start at the same address the earlier one is empty, so starting at the end finds the one
    // that holds the entry.
    auto cell_of = [&](const entry& e) -> group_change& {
        std::size_t k = parts.size() - 1;
        while (k > 0 && parts[k].from_key > e.key()) {
            --k;
        }
        return parts[k].cells.at(e);
    };
    if (out.added.empty() || out.removed.empty()) {
        return;
    }
    constexpr std::uint32_t many = 0xFFFFFFFFu; // the key is shared: no move
    std::unordered_map<std::string, std::uint32_t> gone, came;
    auto note = [](std::unordered_map<std::string, std::uint32_t>& map, std::string key,
                   std::uint32_t pos) {
        // try_emplace leaves an existing value alone, so a key met a second time is seen as not
        // fresh and marked as shared. It stays marked however often it comes again.
        auto [it, fresh] = map.try_emplace(std::move(key), pos);
        if (!fresh) {
            it->second = many;
        }
    };
    for (std::uint32_t k = 0; k < out.removed.size(); ++k) {
        note(gone, move_key(before, before.entries[out.removed[k]]), k);
    }
    for (std::uint32_t k = 0; k < out.added.size(); ++k) {
        note(came, move_key(after, after.entries[out.added[k]]), k);
    }
    // Moves are only marked at first. The maps hold positions in the two lists, which would go
    // wrong if entries were taken out during the loop.
    std::vector<bool> removed_moved(out.removed.size()), added_moved(out.added.size());
    for (std::uint32_t k = 0; k < out.added.size(); ++k) {
        const std::string key = move_key(after, after.entries[out.added[k]]);
        auto to = came.find(key);
        auto from = gone.find(key);
        if (to == came.end() || to->second == many || from == gone.end() || from->second == many ||
            key == ",") {
            continue;
        }
        const entry& x = before.entries[out.removed[from->second]];
        const entry& y = after.entries[out.added[k]];
        // A node that turns up as a point, or the other way round, stays one removed and one added
        // entry.
        if (x.is_point() != y.is_point()) {
            continue;
        }
        out.moved.push_back({out.removed[from->second], out.added[k]});
        removed_moved[from->second] = true;
        added_moved[k] = true;
        // Only the kind of change is rebooked; the entry stays in the before and after counts of
        // its cell. Both ends of the move may be in the same cell.
        group_change& g_from = cell_of(x);
        --g_from.removed;
        ++g_from.moved_out;
        group_change& g_to = cell_of(y);
        --g_to.added;
        ++g_to.moved_in;
    }
    // Closes the gaps in place and keeps the order. w never passes r, so no index is overwritten
    // before it is read.
    auto keep = [](std::vector<std::uint32_t>& list, const std::vector<bool>& moved) {
        std::size_t w = 0;
        for (std::size_t r = 0; r < list.size(); ++r) {
            if (!moved[r]) {
                list[w++] = list[r];
            }
        }
        list.resize(w);
    };
    keep(out.removed, removed_moved);
    keep(out.added, added_moved);
}

// The zones, regions, nets and hubs as sums of the cells of all parts, taken in the order
// of their keys (a cell of the same key in two parts is added twice).
void roll_up(const std::vector<compared_part>& parts, comparison& out) {
    // The pointers lead into the maps of the parts, which must stay unchanged until the sums are
    // made.
    std::vector<std::pair<std::uint64_t, const group_change*>> cells;
    for (const compared_part& p : parts) {
        for (const auto& [key, c] : p.cells.cells()) {
            cells.emplace_back(key, &c);
        }
    }
    std::stable_sort(cells.begin(), cells.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t n = cells.size();
    group_table zones(n), regions(n), nets(n), hubs(n);
    for (const auto& [key, c] : cells) {
        const auto zone = static_cast<std::uint16_t>(key >> 48);
        const auto region = static_cast<std::uint16_t>(key >> 32);
        const auto net = static_cast<std::uint16_t>(key >> 16);
        const auto hub = static_cast<std::uint16_t>(key);
        add_group(zones.at(zone, zone, zone, 0), *c);
        // The zone is part of the key because the same region number in two zones means two
        // regions. Entries without a region gather in a group numbered 0.
        add_group(regions.at((std::uint64_t{zone} << 16) | region, zone, region, 0), *c);
        // The region is left out of the key, so a net listed under two regions becomes one group.
        // The cells run by region first, so net keys can come out of order: net 200 of region 20
        // comes before net 100 of region 21. group_table sorts and merges them.
        add_group(nets.at((std::uint64_t{zone} << 16) | net, zone, net, 0), *c);
        // Entries under no hub are in no hub group, so the hubs of a net can add up to less than
        // the net.
        if (hub != 0) {
            add_group(hubs.at((std::uint64_t{zone} << 32) | (std::uint64_t{net} << 16) | hub, zone,
                              hub, net),
                      *c);
        }
    }
    out.zones = zones.take();
    out.regions = regions.take();
    out.nets = nets.take();
    out.hubs = hubs.take();
}

// The first position of order whose entry's address is not below key.
std::size_t first_at(const issue& list, std::uint64_t key) {
    // The search needs order to be ascending by key(). When all addresses are below key the result
    // is the size of order, which gives an empty range.
    auto it = std::lower_bound(
        list.order.begin(), list.order.end(), key,
        [&](std::uint32_t index, std::uint64_t k) { return list.entries[index].key() < k; });
    return static_cast<std::size_t>(it - list.order.begin());
}

} // namespace

comparison compare(const issue& before, const issue& after) {
    // Long lists are compared in parts on a few threads: cut at addresses, so that the
    // listings of one address are all in the same part.
    const std::size_t n0 = before.order.size(), n1 = after.order.size();
    const std::size_t parts = platform::split_parts(n0 + n1, entries_per_part, most_parts);
    std::vector<compared_part> part(parts);
    for (std::size_t k = 0; k < parts; ++k) {
        if (k == 0) {
            part[k].i0 = part[k].j0 = 0;
        } else {
            const std::uint64_t key = after.entries[after.order[n1 * k / parts]].key();
            part[k].from_key = key;
            part[k].i0 = std::max(part[k - 1].i0, first_at(before, key));
            part[k].j0 = std::max(part[k - 1].j0, first_at(after, key));
        }
    }
    for (std::size_t k = 0; k < parts; ++k) {
        // Each part ends where the next begins and the last one at the end of the lists, so no
        // entry is left out or compared twice.
        part[k].i1 = k + 1 < parts ? part[k + 1].i0 : n0;
        part[k].j1 = k + 1 < parts ? part[k + 1].j0 : n1;
    }
    platform::parallel_split(parts, [&](std::size_t k) { compare_part(before, after, part[k]); });
    // Only the lists and totals are moved out. The cells stay in part[0], where find_moves and
    // roll_up still need them.
    comparison out = std::move(part[0].out);
    for (std::size_t k = 1; k < parts; ++k) {
        comparison& p = part[k].out;
        // The parts are joined in ascending order of address, so the joined lists are in address
        // order too.
        out.added.insert(out.added.end(), p.added.begin(), p.added.end());
        out.removed.insert(out.removed.end(), p.removed.begin(), p.removed.end());
        out.changed.insert(out.changed.end(), p.changed.begin(), p.changed.end());
        out.unchanged += p.unchanged;
        add_counts(out.before, p.before);
        add_counts(out.after, p.after);
    }
    // This needs the joined lists, since an entry can move from one part to another. It must also
    // come before roll_up, which would otherwise sum cells that still count moves as removed and
    // added.
    find_moves(before, after, out, part);
    roll_up(part, out);
    return out;
}

history_point summarize(const issue& list) {
    history_point p;
    p.name = list.name;
    p.header = list.header;
    p.date = list.date;
    p.bad_lines = list.bad.size();
    // First the level, from the zones, regions and nets that list entries.
    bool many_zones = false, many_regions = false, many_nets = false;
    if (!list.order.empty()) {
        const entry& first = list.entries[list.order[0]];
        std::uint16_t region_zone = 0, region = 0; // the first region numbered
        for (std::uint32_t index : list.order) {
            const entry& e = list.entries[index];
            many_zones = many_zones || e.zone != first.zone;
            many_nets = many_nets || e.zone != first.zone || e.net != first.net;
            // Entries without a region do not take part in the choice of level: a list with region
            // 24 and entries of region 0 has one region. breakdown_of passes over number 0 in the
            // same way.
            if (e.region != 0) {
                if (region == 0) {
                    region_zone = e.zone;
                    region = e.region;
                }
                many_regions = many_regions || e.zone != region_zone || e.region != region;
            }
        }
    }
    p.level = breakdown_by(many_zones, many_regions, many_nets);
    // Then the groups of that level, under the keys that order them as a comparison does.
    std::map<std::uint64_t, group_total> groups;
    std::uint64_t last_key = ~std::uint64_t{0};
    group_total* last = nullptr;
    for (std::uint32_t index : list.order) {
        const entry& e = list.entries[index];
        // Stands before the switch so that an entry without a hub, skipped below, is still in the
        // totals.
        p.totals.add(e);
        std::uint64_t key = std::uint64_t{e.zone} << 32;
        std::uint16_t number = e.zone, net = 0;
        switch (p.level) {
        case breakdown::zone:
            break;
        case breakdown::region:
            number = e.region;
            break;
        case breakdown::net:
            number = e.net;
            break;
        case breakdown::hub:
            if (e.hub == 0) {
                // Goes on to the next entry of the loop, not just out of the switch.
                continue;
            }
            number = e.hub;
            net = e.net;
            break;
        }
        // net is 0 except at hub level, where hubs of the same number in two nets must stay apart.
        // Hub 100 of net 240 in zone 2 has the key 0x200F00064.
        key |= (std::uint64_t{net} << 16) | number;
        if (last == nullptr || key != last_key) {
            auto [it, fresh] = groups.try_emplace(key);
            if (fresh) {
                it->second.zone = e.zone;
                it->second.number = number;
                it->second.net = net;
            }
            last = &it->second;
            last_key = key;
        }
        last->totals.add(e);
    }
    p.groups.reserve(groups.size());
    for (auto& [key, g] : groups) {
        p.groups.push_back(g);
    }
    p.flags = count_flags(list);
    return p;
}

// Takes the figures from diff instead of counting the entries again. diff must be the comparison
// of before with list, and before_flags the counts of before, or the totals and flags will not
// belong to this issue.
history_point summarize(const issue& list, const comparison& diff, const issue& before,
                        const std::vector<flag_count>& before_flags) {
    history_point p;
    p.name = list.name;
    p.header = list.header;
    p.date = list.date;
    p.bad_lines = list.bad.size();
    p.totals = diff.after;
    p.level = breakdown_of(diff);
    for (const group_change& g : groups_of(diff, p.level)) {
        // A comparison also has groups that only the earlier issue listed; those have no entries
        // now and are left out.
        if (g.after.nodes + g.after.points != 0) {
            p.groups.push_back({g.zone, g.number, g.net, g.after});
        }
    }
    p.flags = flags_after(before_flags, before, list, diff);
    add_churn(p, diff);
    return p;
}

namespace {

void tally_entry(const issue& list, const entry& e, detail::flag_tally& tally) {
    detail::flag_marks marks;
    const std::string_view flags = list.get(e, field::flags);
    const std::string_view all = list.bytes();
    // The bytes from the start of the flags to the end of the whole issue, not just to the end of
    // the flags: with 1000 bytes and flags starting at 900 it is 100. Empty flags get 0 without
    // the subtraction, which has a meaning only for a pointer into the issue's bytes.
    const std::size_t readable =
        flags.empty() ? 0 : all.size() - static_cast<std::size_t>(flags.data() - all.data());
    detail::read_flags(flags, readable, marks, &tally);
}

} // namespace

std::vector<flag_count> count_flags(const issue& list) {
    if (list.flags_counted) {
        return list.flags;
    }
    const std::size_t n = list.entries.size();
    const std::size_t parts = platform::split_parts(n, entries_per_part, most_parts);
    std::vector<detail::flag_tally> tallies(parts);
    platform::parallel_split(parts, [&](std::size_t k) {
        // Neighbouring ranges share their bound, so rounding loses nothing: 10 entries in 4 parts
        // are 0-2, 2-5, 5-7 and 7-10, with the end left out. Each part has its own tally, so the
        // threads need no lock.
        for (std::size_t i = n * k / parts, end = n * (k + 1) / parts; i < end; ++i) {
            tally_entry(list, list.entries[i], tallies[k]);
        }
    });
    for (std::size_t k = 1; k < parts; ++k) {
        tallies[0].absorb(tallies[k]);
    }
    return tallies[0].take();
}

std::vector<flag_count> flags_after(const std::vector<flag_count>& before_flags,
                                    const issue& before, const issue& after,
                                    const comparison& diff) {
    // Entries listed alike in both carry the same flags: only the others change the
    // counts. Their lines lie all over both issues: they are read on a few threads.
    std::vector<std::uint32_t> old_side(diff.removed), new_side(diff.added);
    // find_moves took these entries off the added and removed lists, and an entry can change its
    // flags when it moves, so both sides are counted here.
    for (const move& m : diff.moved) {
        old_side.push_back(m.before);
        new_side.push_back(m.after);
    }
    for (const change& c : diff.changed) {
        old_side.push_back(c.before);
        new_side.push_back(c.after);
    }
    const std::size_t parts =
        platform::split_parts(old_side.size() + new_side.size(), entries_per_flag_part, most_parts);
    std::vector<detail::flag_tally> gone(parts), came(parts);
    platform::parallel_split(parts, [&](std::size_t k) {
        for (std::size_t i = old_side.size() * k / parts, end = old_side.size() * (k + 1) / parts;
             i < end; ++i) {
            tally_entry(before, before.entries[old_side[i]], gone[k]);
        }
        for (std::size_t i = new_side.size() * k / parts, end = new_side.size() * (k + 1) / parts;
             i < end; ++i) {
            tally_entry(after, after.entries[new_side[i]], came[k]);
        }
    });
    for (std::size_t k = 1; k < parts; ++k) {
        gone[0].absorb(gone[k]);
        came[0].absorb(came[k]);
    }
    // Signed, so a subtraction that goes below zero gives a negative count instead of a huge one;
    // such counts are dropped at the end. A flag with 50 entries, 3 gone and 5 come, ends at 52.
    // The map also puts the result in order of name.
    std::map<std::string, long long> counts;
    for (const flag_count& f : before_flags) {
        counts[f.name] += static_cast<long long>(f.entries);
    }
    for (const flag_count& f : gone[0].take()) {
        counts[f.name] -= static_cast<long long>(f.entries);
    }
    for (const flag_count& f : came[0].take()) {
        counts[f.name] += static_cast<long long>(f.entries);
    }
    std::vector<flag_count> out;
    for (const auto& [name, n] : counts) {
        if (n > 0) {
            out.push_back({name, static_cast<std::size_t>(n)});
        }
    }
    return out;
}

void add_churn(history_point& point, const comparison& diff) {
    point.compared = true;
    point.added = diff.added.size();
    point.removed = diff.removed.size();
    point.changed = diff.changed.size();
    // Moves are not in added or removed as well, since find_moves took them off those lists.
    point.moved = diff.moved.size();
}

std::vector<flag_row> flag_table(const history& past) {
    std::vector<flag_row> out;
    if (past.points.empty()) {
        return out;
    }
    std::map<std::string, flag_row> rows;
    for (std::size_t i = 0; i < past.points.size(); ++i) {
        for (const flag_count& f : past.points[i].flags) {
            // Only the first issue that has the flag makes the row, so first_seen is the position
            // of the earliest one in points.
            auto [it, fresh] = rows.try_emplace(f.name);
            if (fresh) {
                it->second.name = f.name;
                it->second.first_seen = i;
            }
        }
    }
    const std::size_t last = past.points.size() - 1;
    for (const flag_count& f : past.points[last].flags) {
        rows[f.name].now = f.entries;
    }
    // With a single issue there is nothing before it, and before keeps its initial value in all
    // rows.
    if (last > 0) {
        for (const flag_count& f : past.points[last - 1].flags) {
            rows[f.name].before = f.entries;
        }
    }
    for (auto& [name, row] : rows) {
        // A flag found in neither of the last two issues gets no row, even if older ones had it.
        if (row.now != 0 || row.before != 0) {
            out.push_back(row);
        }
    }
    return out;
}

std::vector<double> time_axis(const history& past) {
    const std::vector<history_point>& points = past.points;
    std::vector<double> out(points.size());
    // Issues before the first dated one stand a day apart, ending a day before it.
    std::size_t first = 0;
    while (first < points.size() && !points[first].date.dated) {
        ++first;
    }
    // Undated issues at the front are counted back from the first dated one: two of them before
    // day 100 get 98 and 99. With no dated issue at all, start is 0 and three issues get -3, -2
    // and -1.
    const double start = first < points.size() ? static_cast<double>(points[first].date.day) : 0;
    for (std::size_t i = 0; i < first; ++i) {
        out[i] = start - static_cast<double>(first - i);
    }
    for (std::size_t i = first; i < points.size(); ++i) {
        const history_point& p = points[i];
        // The look back at out[i - 1] is within bounds: the issue at first is dated, so an undated
        // one here has another before it.
        double at = p.date.dated ? static_cast<double>(p.date.day) : out[i - 1] + 1;
        // The axis never runs backwards: day 100, an undated issue and day 100 again give 100, 101
        // and 101.
        if (i > 0 && at < out[i - 1]) {
            at = out[i - 1]; // an undated issue after a later one: not back in time
        }
        out[i] = at;
    }
    return out;
}

const char* breakdown_name(breakdown b) {
    // Indexed by the value of the enumerator, so the names must stand in the order of breakdown.
    static const char* const names[] = {"zone", "region", "net", "hub"};
    return names[static_cast<int>(b)];
}

breakdown breakdown_by(bool many_zones, bool many_regions, bool many_nets) {
    // The widest division with more than one group wins, so the order of the tests matters; hubs
    // are left when all entries are in one net.
    if (many_zones) {
        return breakdown::zone;
    }
    if (many_regions) {
        return breakdown::region;
    }
    return many_nets ? breakdown::net : breakdown::hub;
}

breakdown breakdown_of(const comparison& diff) {
    auto listed = [](const std::vector<group_change>& groups) {
        std::size_t n = 0;
        for (const group_change& g : groups) {
            // Adds 1 for a group that the later issue lists and 0 for one that is gone from it, so
            // the level follows the later issue alone.
            n += g.after.nodes + g.after.points != 0;
        }
        return n;
    };
    std::size_t regions = 0;
    for (const group_change& g : diff.regions) {
        regions += g.number != 0 && g.after.nodes + g.after.points != 0;
    }
    return breakdown_by(listed(diff.zones) > 1, regions > 1, listed(diff.nets) > 1);
}

const std::vector<group_change>& groups_of(const comparison& diff, breakdown level) {
    switch (level) {
    case breakdown::zone:
        // A reference into diff, not a copy, so it must not be used after diff is gone.
        return diff.zones;
    case breakdown::region:
        return diff.regions;
    case breakdown::net:
        return diff.nets;
    case breakdown::hub:
        break;
    }
    return diff.hubs;
}

} // namespace report
