// A list long enough to be written in many pieces, made on several threads: every format
// comes out in list order, each entry as the entry of the first net reads, whichever
// piece and thread made it.
#include "tools/nodelist-export/export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace nodelist_export;

// One net: its Host line and nodes of every kind the writers tell apart (quotes, names
// above 127, hosts left out with a warning, entries left out of the include).
std::string net_block(int net) {
    std::string text = "Host," + std::to_string(net) + ",Net,Town,NC,-Unpublished-,300,IBN\r\n";
    const char* const kinds[] = {",", "Pvt,", "Down,", "Hold,", ","};
    for (int node = 1; node <= 60; ++node) {
        text += kinds[node % 5];
        text += std::to_string(node);
        switch (node % 6) {
        case 0:
            text += ",\"Quoted\"_BBS,Town,Sysop,-Unpublished-,300,CM,IBN:n.example.org";
            break;
        case 1:
            text += ",Caf\x82_BBS,Z\x81rich,J\x94rg,-Unpublished-,300,IBN,INA:x.example.org";
            break;
        case 2:
            text += ",Bad,Town,Sysop,-Unpublished-,300,IBN:bad;host,IBN:99999";
            break;
        case 3:
            text += ",Dial,Town,Sysop,7-095-123,9600,CM,V34";
            break;
        case 4:
            text += ",Blanks,Town,Sysop,000-10-0-0-1,300, IBN ,,ITN:23,IEM:a@b.org";
            break;
        default:
            text += ",Six,Town,Sysop,-Unpublished-,300,U,IBN:[2001:db8::1]:24555";
            break;
        }
        text += "\r\n";
    }
    return text;
}

constexpr int nets = 100; // 6100 entries: several pieces, and helpers for them

// The text of a format's output, written whole through its chunks.
template <class Write> std::string output_of(Write write) {
    std::string out;
    EXPECT_TRUE(write([&](std::string& chunk) {
        out += chunk;
        chunk.clear();
        return true;
    }));
    return out;
}

std::vector<std::string> lines_of(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t next = text.find(end, at);
        if (next == std::string::npos) {
            next = text.size();
        }
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

// line with the net of its address ("1:N/") put back to net 1.
std::string as_net_one(std::string line, int net, const std::string& before) {
    const std::string from = before + "1:" + std::to_string(net) + "/";
    const std::size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) {
        line.replace(at, from.size(), before + "1:1/");
    }
    return line;
}

TEST(export_pieces, every_format_in_list_order_whichever_thread_made_it) {
    std::string text = ";A Long list\r\nZone,1,Z,T,S,-Unpublished-,300\r\n";
    for (int net = 1; net <= nets; ++net) {
        text += net_block(net);
    }
    report::issue list;
    report::parse_issue("list", text, list);
    const std::size_t per_net = 61;
    ASSERT_EQ(list.entries.size(), 1 + nets * per_net);
    nodelist::charset_decoder charset;
    std::string error;
    ASSERT_TRUE(nodelist::charset_decoder::make("CP437", charset, error)) << error;

    // CSV: a heading, the Zone line, then each net's Host row and its nodes' rows as net
    // 1's.
    const std::vector<std::string> rows = lines_of(
        output_of([&](const chunk_sink& s) { return write_csv(list, 0, charset, s); }), "\r\n");
    ASSERT_EQ(rows.size(), 2 + nets * per_net);
    for (int net = 2; net <= nets; ++net) {
        const std::size_t host = 2 + (net - 1) * per_net;
        const std::string number = std::to_string(net);
        ASSERT_EQ(rows[host].rfind("1:" + number + "/0,Host," + number + ",", 0), 0u) << net;
        for (std::size_t i = 1; i < per_net; ++i) {
            ASSERT_EQ(as_net_one(rows[host + i], net, ""), rows[2 + i])
                << "net " << net << " row " << i;
        }
    }

    // JSON: one entry a line in the entries array, each the entry's own object.
    const std::string json =
        output_of([&](const chunk_sink& s) { return write_json(list, 0, charset, s); });
    const std::size_t array = json.find("\"entries\":[\n");
    ASSERT_NE(array, std::string::npos);
    const std::vector<std::string> objects =
        lines_of(json.substr(array + 12, json.size() - array - 12 - 4), ",\n");
    ASSERT_EQ(json.substr(json.size() - 4), "\n]}\n");
    ASSERT_EQ(objects.size(), list.entries.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        std::string own = entry_json_line(list, 0, list.entries[i], charset);
        own.pop_back();
        ASSERT_EQ(objects[i], own) << i;
    }

    // binkd: the lines, the counts and the warnings of each net as net 1's, in order.
    binkd_counts counts;
    std::vector<std::string> warnings;
    const std::vector<std::string> nodes =
        lines_of(output_of([&](const chunk_sink& s) {
                     return write_binkd(
                         list, 0, "fidonet", s, counts,
                         [&](std::string_view address, std::string_view host, const char*) {
                             warnings.push_back(std::string(address) + " " + std::string(host));
                         });
                 }),
                 "\n");
    ASSERT_EQ(nodes.size() % nets, 0u);
    const std::size_t lines_per_net = nodes.size() / nets;
    ASSERT_GT(lines_per_net, 10u);
    EXPECT_EQ(counts.written, nodes.size());
    ASSERT_EQ(warnings.size() % nets, 0u);
    const std::size_t warnings_per_net = warnings.size() / nets;
    ASSERT_GT(warnings_per_net, 0u);
    for (int net = 2; net <= nets; ++net) {
        for (std::size_t i = 0; i < lines_per_net; ++i) {
            ASSERT_EQ(as_net_one(nodes[(net - 1) * lines_per_net + i], net, "node "), nodes[i])
                << "net " << net << " line " << i;
        }
        for (std::size_t i = 0; i < warnings_per_net; ++i) {
            ASSERT_EQ(as_net_one(warnings[(net - 1) * warnings_per_net + i], net, ""), warnings[i])
                << "net " << net << " warning " << i;
        }
    }
}

} // namespace
