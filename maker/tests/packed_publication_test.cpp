// Publication with "pack zip": the archives of the issue and of the nodediff beside the
// plain files, each one member with the plain file's name, time and bytes; corvel applies
// the packed nodediff; Info-ZIP and bsdtar accept every archive; without "pack" the
// publication is what it was; an archive that cannot be published takes the
// publication back with it.
#include "maker/compose.h"
#include "site_fixture.h"
#include "tests/support/zip_reader.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

namespace {

using namespace site_fixture;

const std::string bin_dir = NLT_BIN_DIR;

bool have(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

test_support::program_end run_tool(const std::vector<std::string>& argv) {
    test_support::program_setup setup;
    setup.search_path = true;
    return test_support::run_program(argv, setup);
}

std::time_t mtime_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// A hub segment of many nodes with names that do not repeat, so that even deflated the
// issue's archive takes several of the writer's blocks.
std::string big_hub10() {
    std::string text = "Hub,10,Hub_Ten,Town,Al_Hub,1-234-568,9600\n";
    std::uint32_t x = 2401;
    for (int node = 11; node < 6011; ++node) {
        char name[16];
        for (int k = 0; k < 12; ++k) {
            x = x * 1103515245u + 12345u;
            name[k] = static_cast<char>('A' + (x >> 16) % 26);
        }
        name[12] = '\0';
        char line[96];
        std::snprintf(line, sizeof line, ",%d,%s,Town,Sysop_%.4s,1-234-%u,9600\n", node, name, name,
                      1000 + static_cast<unsigned>(x % 9000));
        text += line;
    }
    return text;
}

class pack : public site_test {
  protected:
    void SetUp() override {
        site_test::SetUp();
        settings.outdiff = "NETDIFF";
        settings.batchfile = root + "out/publish.sh";
        settings.calledbatchfile = "sh distribute.sh";
        settings.data_lines.items = {"Host,123,Net_123,Town,Jo_Host,1-234-567,9600,CM"};
        settings.segments.push_back(entry(2, 10, "HUB10", {2, 123, 10, 0}));
        put("master/HUB10.004", big_hub10(), at(2024, 1, 4));
    }

    // The issue of 5 January, then the one of 12 January after hub 10 changed a node.
    // Returns the exit code of the first run; run.exit_code holds the second's.
    int two_issues() {
        run.run_date = local_date(2024, 1, 5);
        run.last_week_date = local_date(2023, 12, 29);
        make_nodelist();
        int first = run.exit_code;
        std::string changed = big_hub10();
        changed.replace(changed.find(",11,"), 4, ",99,");
        put("update/HUB10.011", changed, at(2024, 1, 11));
        run.exit_code = 0;
        run.run_date = local_date(2024, 1, 12);
        run.last_week_date = local_date(2024, 1, 5);
        make_nodelist();
        return first;
    }

    std::set<std::string> out_names() const {
        std::vector<std::string> names = test_support::dir_names(root + "out");
        return {names.begin(), names.end()};
    }

    // The archive holds the plain file as published: its name, its time, its bytes.
    void expect_packed(const std::string& archive, const std::string& plain) {
        SCOPED_TRACE(archive);
        test_support::zip_contents zip = test_support::read_zip(root + archive);
        ASSERT_TRUE(zip.ok) << zip.error;
        ASSERT_EQ(zip.members.size(), 1u);
        const test_support::zip_member& m = zip.members[0];
        EXPECT_EQ(m.name, std::filesystem::path(plain).filename().string());
        EXPECT_TRUE(m.regular);
        EXPECT_EQ(m.mtime, mtime_of(root + plain));
        EXPECT_TRUE(m.data == read_bytes(root + plain)) << "member and plain file differ";
    }
};

TEST_F(pack, archives_hold_the_published_files_and_corvel_applies_the_packed_nodediff) {
    settings.pack = pack_zip;
    ASSERT_EQ(two_issues(), 16);
    ASSERT_EQ(run.exit_code, 17);
    EXPECT_EQ(out_names(),
              (std::set<std::string>{"NET123.005", "NET123.012", "NET123.Z05", "NET123.Z12",
                                     "NETDIFF.012", "NETDIFF.Z12", "publish.sh"}));
    expect_packed("out/NET123.Z05", "out/NET123.005");
    expect_packed("out/NET123.Z12", "out/NET123.012");
    expect_packed("out/NETDIFF.Z12", "out/NETDIFF.012");
    ASSERT_GT(std::filesystem::file_size(root + "out/NET123.Z12"), 64u * 1024)
        << "the issue's archive should take more than one block";
    // The batch line keeps its form: the archives are the same names with .Z and the day.
    EXPECT_EQ(read_bytes(root + "out/publish.sh"),
              "sh distribute.sh " + root + "out/NET123 " + root + "out/NETDIFF 0 1 2 0 0 5\n");
    std::vector<std::string> lines = log();
    EXPECT_TRUE(
        has_line(lines, "Packing " + root + "out/NETDIFF.012 into " + root + "out/NETDIFF.Z12"))
        << joined(lines);

    // A node that has last week's issue applies this week's packed nodediff.
    ASSERT_EQ(access((bin_dir + "/corvel").c_str(), X_OK), 0) << "corvel is not built";
    const std::string node = root + "node/";
    ASSERT_EQ(::mkdir(node.c_str(), 0777), 0);
    std::filesystem::copy_file(root + "out/NET123.005", node + "NET123.005");
    std::filesystem::copy_file(root + "out/NETDIFF.Z12", node + "NETDIFF.Z12");
    platform::set_file_times(node + "NET123.005", at(2024, 1, 5, 5));
    platform::set_file_times(node + "NETDIFF.Z12", at(2024, 1, 12, 5));
    test_support::program_end corvel =
        test_support::run_program({bin_dir + "/corvel", "-v", node + "NET123", node + "NETDIFF"});
    EXPECT_EQ(corvel.code, 0) << corvel.out << corvel.err;
    EXPECT_TRUE(read_bytes(node + "NET123.012") == read_bytes(root + "out/NET123.012"))
        << "corvel's NET123.012 is not the published issue";
}

// Every archive brindle writes: issues of several blocks, a nodediff, an empty nodediff
// (an outfile with an extension of its own is compared with itself) and a name with
// two extensions.
TEST_F(pack, info_zip_and_bsdtar_accept_every_archive) {
    for (const char* tool : {"unzip", "zip", "bsdtar"}) {
        if (!have(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    settings.pack = pack_zip;
    two_issues();
    ASSERT_EQ(run.exit_code, 17);
    run.exit_code = 0;
    settings.outfile = "NET123.SEG";
    settings.outdiff = "SEGDIFF";
    make_nodelist();
    ASSERT_EQ(run.exit_code, 17);
    ASSERT_EQ(read_bytes(root + "out/SEGDIFF.012"), "");

    const struct {
        const char* archive;
        const char* plain;
    } archives[] = {{"out/NET123.Z05", "out/NET123.005"},
                    {"out/NET123.Z12", "out/NET123.012"},
                    {"out/NETDIFF.Z12", "out/NETDIFF.012"},
                    {"out/NET123.SEG.Z12", "out/NET123.SEG"},
                    {"out/SEGDIFF.Z12", "out/SEGDIFF.012"}};
    for (const auto& a : archives) {
        SCOPED_TRACE(a.archive);
        expect_packed(a.archive, a.plain);
        const std::string archive = root + a.archive;
        const std::string name = std::filesystem::path(a.plain).filename().string();

        test_support::program_end t = run_tool({"unzip", "-t", archive});
        EXPECT_EQ(t.code, 0) << t.out << t.err;
        EXPECT_NE(t.out.find("testing: " + name + " "), std::string::npos) << t.out;
        EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;

        t = run_tool({"zip", "-T", archive});
        EXPECT_EQ(t.code, 0) << t.out << t.err;
        EXPECT_NE(t.out.find("OK"), std::string::npos) << t.out;

        // bsdtar lists the name and the time as ls does (the files are recent).
        t = run_tool({"bsdtar", "-tvf", archive});
        EXPECT_EQ(t.code, 0) << t.out << t.err;
        std::time_t when = mtime_of(root + a.plain);
        std::tm local{};
        localtime_r(&when, &local);
        char shown[32];
        std::strftime(shown, sizeof shown, "%b %e %H:%M", &local);
        EXPECT_NE(t.out.find(std::string(shown) + " " + name + "\n"), std::string::npos)
            << "expected \"" << shown << " " << name << "\" in:\n"
            << t.out;

        // Unpacked by Info-ZIP, the member is the plain file again, to the second.
        const std::string unpacked = root + "unpacked/";
        remove_tree(unpacked);
        t = run_tool({"unzip", "-qq", "-o", archive, "-d", unpacked});
        EXPECT_EQ(t.code, 0) << t.out << t.err;
        EXPECT_EQ(test_support::dir_names(unpacked), std::vector<std::string>{name});
        EXPECT_TRUE(read_bytes(unpacked + name) == read_bytes(root + a.plain));
        EXPECT_EQ(mtime_of(unpacked + name), when);
    }
}

TEST_F(pack, without_pack_the_publication_is_what_it_was_byte_for_byte) {
    ASSERT_EQ(two_issues(), 16);
    ASSERT_EQ(run.exit_code, 17);
    const std::set<std::string> plain = {"NET123.005", "NET123.012", "NETDIFF.012", "publish.sh"};
    EXPECT_EQ(out_names(), plain);
    std::map<std::string, std::string> unpacked;
    for (const std::string& name : plain) {
        unpacked[name] = read_bytes(root + "out/" + name);
    }
    // The same week again with pack: the same plain files, and the archives beside them.
    settings.pack = pack_zip;
    run.exit_code = 0;
    make_nodelist();
    ASSERT_EQ(run.exit_code, 17);
    std::set<std::string> with_archives = plain;
    with_archives.insert({"NET123.Z12", "NETDIFF.Z12"});
    EXPECT_EQ(out_names(), with_archives);
    for (const std::string& name : plain) {
        EXPECT_TRUE(read_bytes(root + "out/" + name) == unpacked[name]) << name << " changed";
    }
}

TEST_F(pack, the_first_issue_has_only_its_own_archive) {
    settings.pack = pack_zip;
    make_nodelist();
    EXPECT_EQ(run.exit_code, 16);
    EXPECT_EQ(out_names(), (std::set<std::string>{"NET123.012", "NET123.Z12", "publish.sh"}));
    expect_packed("out/NET123.Z12", "out/NET123.012");
}

TEST_F(pack, an_archive_that_cannot_be_published_takes_the_publication_back) {
    settings.pack = pack_zip;
    run.run_date = local_date(2024, 1, 5);
    run.last_week_date = local_date(2023, 12, 29);
    make_nodelist();
    ASSERT_EQ(run.exit_code, 16);
    const std::string previous = read_bytes(root + "out/NET123.005");
    // A directory where the issue's archive of 12 January belongs: it cannot be
    // replaced, after the nodediff and its archive are already in place.
    ASSERT_EQ(::mkdir((root + "out/NET123.Z12").c_str(), 0777), 0);
    run.exit_code = 0;
    run.run_date = local_date(2024, 1, 12);
    run.last_week_date = local_date(2024, 1, 5);
    make_nodelist();
    EXPECT_EQ(run.exit_code, exit_not_published);
    EXPECT_EQ(out_names(), (std::set<std::string>{"NET123.005", "NET123.Z05", "NET123.Z12"}))
        << "no nodediff, archive or issue of 12 January, no temporary file";
    EXPECT_TRUE(read_bytes(root + "out/NET123.005") == previous);
    std::vector<std::string> lines = log();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("Could not write " + root + "out/NET123.Z12: ", 0) == 0;
    })) << joined(lines);
}

} // namespace
