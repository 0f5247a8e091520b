// The catalog's promises, tried on real catalogs through catalog.h: what a
// second process's change between two of an add's commits does, and what
// one reading sees.

#include "catalog/catalog.h"

#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../tests/temp_tree.h"
#include "catalog/catalog_store.h"
#include "catalog/pattern.h"

namespace {

const unsigned char kSomeMd5[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A manifest digest of its own for each disc |n|.
void manifest_md5(int n, unsigned char md5[16]) {
  memset(md5, 0, 16);
  md5[0] = static_cast<unsigned char>(n);
  md5[1] = 0xd5;
}

Catalog* open_or_fail(const std::string& path, Access access) {
  std::string problem;
  Catalog* catalog = open_catalog(path, access, &problem);
  EXPECT_NE(nullptr, catalog) << problem;
  return catalog;
}

// Adds disc |n| with |pathnames| through |catalog|, not yet committed; its
// number.
uint64_t add_disc(Catalog* catalog, int n, const std::vector<std::string>& pathnames) {
  unsigned char md5[16];
  manifest_md5(n, md5);
  Disc existing;
  EXPECT_TRUE(start_disc(catalog, "disc" + std::to_string(n) + ".xml", md5, &existing)) << catalog_error(catalog);
  EXPECT_EQ(0u, existing.number);
  for (const std::string& pathname : pathnames) {
    bool repeated = false;
    EXPECT_TRUE(add_file(catalog, pathname, pathname.size(), kSomeMd5, &repeated)) << catalog_error(catalog);
  }
  uint64_t number = 0;
  EXPECT_TRUE(finish_disc(catalog, "Disc " + std::to_string(n), "", 0, &number)) << catalog_error(catalog);
  return number;
}

std::vector<std::string> pathnames_of(Catalog* catalog, uint64_t disc) {
  std::vector<std::string> pathnames;
  std::string layout;
  EXPECT_TRUE(disc_files(catalog, disc, &layout, [&](const CatalogFile& file) {
    pathnames.push_back(std::string(file.folder) + std::string(file.name));
  })) << catalog_error(catalog);
  return pathnames;
}

TEST(CatalogStoreTest, ARemoveBetweenTheCommitsOfAnAddChangesNoPathname) {
  TempDir tmp;
  const std::string path = tmp.path + "/catalog.db";
  Catalog* adding = open_or_fail(path, Access::kCreate);
  ASSERT_NE(nullptr, adding);
  bool one_change = false;
  ASSERT_TRUE(begin_adding(adding, 10, &one_change));
  const uint64_t first = add_disc(adding, 1, {"ONLY\\file1.txt"});
  ASSERT_TRUE(commit_discs(adding));

  // Another process removes that disc, and with it the folder no other
  // disc uses; the next new folder may take its number.
  Catalog* removing = open_or_fail(path, Access::kChange);
  std::vector<Disc> removed;
  uint64_t unknown = 0;
  ASSERT_TRUE(remove_discs(removing, {first}, &removed, &unknown)) << catalog_error(removing);
  close_catalog(removing);

  const uint64_t second = add_disc(adding, 2, {"AAA_NEW\\x.txt", "ONLY\\file2.txt"});
  ASSERT_TRUE(commit_discs(adding));
  const uint64_t third = add_disc(adding, 3, {"ONLY\\file3.txt"});
  ASSERT_TRUE(commit_discs(adding));
  ASSERT_TRUE(end_adding(adding));
  close_catalog(adding);

  Catalog* reading = open_or_fail(path, Access::kRead);
  EXPECT_EQ((std::vector<std::string>{"AAA_NEW\\x.txt", "ONLY\\file2.txt"}), pathnames_of(reading, second));
  EXPECT_EQ((std::vector<std::string>{"ONLY\\file3.txt"}), pathnames_of(reading, third));
  close_catalog(reading);
}

TEST(CatalogStoreTest, AReadingSeesOneStateWhateverIsRemovedMeanwhile) {
  TempDir tmp;
  const std::string path = tmp.path + "/catalog.db";
  Catalog* adding = open_or_fail(path, Access::kCreate);
  ASSERT_NE(nullptr, adding);
  add_disc(adding, 1, {"a.txt"});
  const uint64_t second = add_disc(adding, 2, {"V\\b.txt", "V\\c.txt"});
  ASSERT_TRUE(commit_discs(adding));
  ASSERT_TRUE(end_adding(adding));
  close_catalog(adding);

  Catalog* reading = open_or_fail(path, Access::kRead);
  Disc disc;
  ASSERT_TRUE(find_disc(reading, second, &disc));
  Catalog* removing = open_or_fail(path, Access::kChange);
  std::vector<Disc> removed;
  uint64_t unknown = 0;
  ASSERT_TRUE(remove_discs(removing, {second}, &removed, &unknown)) << catalog_error(removing);
  close_catalog(removing);

  // The disc found is read whole, as it was when the reading began.
  EXPECT_EQ((std::vector<std::string>{"V\\b.txt", "V\\c.txt"}), pathnames_of(reading, second));
  std::vector<uint64_t> listed;
  EXPECT_TRUE(list_discs(reading, [&](const Disc& d) { listed.push_back(d.number); }));
  EXPECT_EQ((std::vector<uint64_t>{1, 2}), listed);
  close_catalog(reading);

  reading = open_or_fail(path, Access::kRead);
  EXPECT_FALSE(find_disc(reading, second, &disc));
  EXPECT_EQ("", catalog_error(reading));
  close_catalog(reading);
}

TEST(CatalogStoreTest, SharedKeysCountWhatEachDiscSharesExactly) {
  TempDir tmp;
  const std::string path = tmp.path + "/catalog.db";
  Catalog* adding = open_or_fail(path, Access::kCreate);
  ASSERT_NE(nullptr, adding);
  // Discs of 1, 300 and 3,000 files; the keys asked take every third file
  // of each, some keys no disc holds, and the lowest and highest keys.
  std::vector<std::vector<std::string>> discs(3);
  for (size_t d = 0; d < discs.size(); ++d) {
    const size_t files = d == 0 ? 1 : d == 1 ? 300 : 3000;
    for (size_t i = 0; i < files; ++i)
      discs[d].push_back("D" + std::to_string(d) + "\\F" + std::to_string(i / 50) + "\\f" + std::to_string(i));
    add_disc(adding, static_cast<int>(d + 1), discs[d]);
  }
  ASSERT_TRUE(commit_discs(adding));
  ASSERT_TRUE(end_adding(adding));
  close_catalog(adding);

  Catalog* reading = open_or_fail(path, Access::kRead);
  for (const size_t asked_of_each : {size_t{1}, size_t{3}, size_t{100000}}) {
    std::vector<uint32_t> keys = {0, 0xffffffffu, 12345};
    for (const std::vector<std::string>& disc : discs)
      for (size_t i = 0; i < disc.size(); i += 3)
        if (i / 3 < asked_of_each) keys.push_back(pathname_key(disc[i], disc[i].size()));
    std::sort(keys.begin(), keys.end());
    std::vector<uint64_t> expected(discs.size());
    for (size_t d = 0; d < discs.size(); ++d)
      for (const std::string& pathname : discs[d])
        if (std::binary_search(keys.begin(), keys.end(), pathname_key(pathname, pathname.size()))) ++expected[d];
    std::vector<uint64_t> counted(discs.size());
    EXPECT_TRUE(shared_keys(reading, keys, [&](uint64_t disc, uint64_t files, uint64_t shared) {
      ASSERT_TRUE(disc >= 1 && disc <= discs.size());
      EXPECT_EQ(discs[disc - 1].size(), files);
      counted[disc - 1] = shared;
    })) << catalog_error(reading);
    EXPECT_EQ(expected, counted) << "asked " << keys.size() << " keys";
  }
  close_catalog(reading);
}

// What find answers with |patterns| (case-sensitive ones where
// |case_sensitive|), as lines, through the catalog's index where it has
// one (files_matching) and by testing every name (files_named).
std::pair<std::string, std::string> found_both_ways(Catalog* catalog, const std::vector<std::string>& patterns,
                                                    bool case_sensitive) {
  std::vector<Pattern> made;
  for (const std::string& text : patterns) made.push_back(make_pattern(text, case_sensitive));
  std::pair<std::string, std::string> found;
  const auto line = [](std::string* out) {
    return [out](const CatalogFile& file) {
      *out += std::to_string(file.disc) + " " + std::to_string(file.index) + " " + std::string(file.folder) +
              std::string(file.name) + " " + std::to_string(file.length) + "\n";
    };
  };
  EXPECT_TRUE(files_matching(catalog, made, line(&found.first))) << catalog_error(catalog);
  std::string scratch;
  EXPECT_TRUE(files_named(
      catalog,
      [&](std::string_view folder, std::string_view name) {
        for (const Pattern& pattern : made)
          if (pattern_matches(pattern, folder, name, &scratch)) return true;
        return false;
      },
      line(&found.second)))
      << catalog_error(catalog);
  return found;
}

TEST(CatalogStoreTest, FindByTheIndexOfNamesAnswersAsEveryNameRead) {
  TempDir tmp;
  const std::string path = tmp.path + "/catalog.db";
  // Names of every kind the index must tell right: short ones, a trigram
  // twice in a name, letters in both cases, bytes beyond ASCII (which find
  // takes as they are), and discs of many parts and blocks of records.
  std::vector<std::vector<std::string>> discs = {
      {"Report2639.DOC", "V\\report-1998.doc", "ab", "x", "V\\aaaa", "W\\AAAA.txt", "\xc3\x89T\xc3\x89.txt",
       "\xc3\xa9t\xc3\xa9.txt", "IMG_0001.JPG", "backup\\2004\\notes.txt"},
      {"copy of REPORT2639.doc", "Abc", "b\\aBc.Txt"},
      {}};
  for (int i = 0; i < 2000; ++i) discs[2].push_back("F" + std::to_string(i / 100) + "\\file" + std::to_string(i) + ".dat");
  discs[2].push_back("last report.doc");
  const std::vector<std::vector<std::string>> cases = {
      {"*2639*"},  {"*report*"},  {"report2639.doc"}, {"*rep*"},        {"ab"},       {"*ab*"},
      {"*aaa*"},   {"aaaa"},      {"*\xc3\xa9t*"},     {"*\xc3\x89t*"},    {"*.jpg"},    {"img_00?1.jpg"},
      {"*abc*"},   {"*ile19*.da?"}, {"*file1*", "*.doc"}, {"*zzq*"},     {"*ort*", "x"}, {"*"},
      {"*99.dat"}, {"*\\2004\\*"}, {"file10??.dat"}};
  const auto expect_same = [&](Catalog* catalog, const char* when) {
    for (const std::vector<std::string>& patterns : cases) {
      for (const bool case_sensitive : {false, true}) {
        const auto found = found_both_ways(catalog, patterns, case_sensitive);
        EXPECT_EQ(found.second, found.first) << when << ": " << patterns[0] << (case_sensitive ? " (case)" : "");
      }
    }
    // The files the index gives to test hold every one that matches.
    std::set<std::pair<uint64_t, uint64_t>> indexed;
    EXPECT_TRUE(name_candidates(catalog, make_pattern("*ReP*", false),
                                [&](uint64_t disc, const std::vector<std::pair<uint64_t, uint64_t>>& spans) {
                                  uint64_t last = 0;
                                  for (const auto& span : spans) {
                                    EXPECT_LT(span.first, span.second);
                                    EXPECT_LE(last, span.first);
                                    last = span.second;
                                    for (uint64_t index = span.first; index < span.second; ++index)
                                      indexed.emplace(disc, index);
                                  }
                                }))
        << catalog_error(catalog);
    std::string scratch;
    files_named(
        catalog, [&](std::string_view folder, std::string_view name) {
          return pattern_matches(make_pattern("*rep*", false), folder, name, &scratch);
        },
        [&](const CatalogFile& file) { EXPECT_EQ(1u, indexed.count({file.disc, file.index})) << when << " " << file.name; });
    size_t damage = 0;
    EXPECT_TRUE(check_discs(catalog, [&](uint64_t, const std::string&) { ++damage; }));
    EXPECT_EQ(0u, damage) << when;
  };

  Catalog* adding = open_or_fail(path, Access::kCreate);
  ASSERT_NE(nullptr, adding);
  for (size_t d = 0; d < discs.size(); ++d) add_disc(adding, static_cast<int>(d + 1), discs[d]);
  ASSERT_TRUE(commit_discs(adding));
  close_catalog(adding);
  Catalog* reading = open_or_fail(path, Access::kRead);
  expect_same(reading, "added");
  close_catalog(reading);

  // Removed, added again (a new number), and merged as another catalog's
  // disc: no file of a disc that is gone, and every file of those there.
  Catalog* changing = open_or_fail(path, Access::kChange);
  std::vector<Disc> removed;
  uint64_t unknown = 0;
  ASSERT_TRUE(remove_discs(changing, {1}, &removed, &unknown)) << catalog_error(changing);
  close_catalog(changing);
  reading = open_or_fail(path, Access::kRead);
  expect_same(reading, "removed");
  std::string gone;
  files_matching(reading, {make_pattern("*2639*", false)}, [&](const CatalogFile& file) { gone += file.name; });
  EXPECT_EQ("copy of REPORT2639.doc", gone);
  close_catalog(reading);

  changing = open_or_fail(path, Access::kChange);
  add_disc(changing, 1, discs[0]);
  Disc merged;
  merged.number = 2;  // taken: the next number is given
  merged.description = "merged";
  unsigned char md5[16];
  manifest_md5(9, md5);
  memcpy(merged.manifest_md5, md5, 16);
  merged.manifest_name = "merged.xml";
  Disc existing;
  ASSERT_TRUE(start_disc(changing, merged.manifest_name, md5, &existing)) << catalog_error(changing);
  for (const std::string& pathname : {std::string("merged\\Report2639 (2).doc"), std::string("ab")}) {
    bool repeated = false;
    ASSERT_TRUE(add_file(changing, pathname, 1, kSomeMd5, &repeated)) << catalog_error(changing);
  }
  uint64_t number = 0;
  ASSERT_TRUE(finish_disc_as(changing, merged, "", &number)) << catalog_error(changing);
  EXPECT_EQ(5u, number);
  ASSERT_TRUE(commit_discs(changing));
  close_catalog(changing);
  reading = open_or_fail(path, Access::kRead);
  expect_same(reading, "added again and merged");
  close_catalog(reading);
}

TEST(CatalogNameTest, APasswordTypedIntoAURIIsLeftOutWhateverItHolds) {
  // As typed by hand: everything between the user's ':' and the last '@'
  // before the host is the password, whatever libpq makes of it.
  const std::pair<std::string, std::string> uris[] = {
      {"postgresql://pwuser:pa?Secret9@127.0.0.1:5497/discs", "postgresql://pwuser@127.0.0.1:5497/discs"},
      {"postgresql://u:se@cret9xq@127.0.0.1/discs?sslmode=require", "postgresql://u@127.0.0.1/discs?sslmode=require"},
      {"postgresql://u:pa/ss-secret@localhost/db?application_name=a@b", "postgresql://u@localhost/db?application_name=a@b"},
      {"postgresql://u:ha#sh:c%3Aolon@/db?host=/tmp&password=x%26y", "postgresql://u@/db?host=/tmp"},
      {"postgresql://u@[::1]:5432/db?pass%77ord=hidden&port=1", "postgresql://u@[::1]:5432/db?port=1"},
      {"postgres:///db?host=/tmp/s", "postgres:///db?host=/tmp/s"},
  };
  for (const auto& uri : uris) EXPECT_EQ(uri.second, catalog_name(uri.first)) << uri.first;
}

TEST(CatalogNameTest, NoPieceOfFiveCharactersOfAPasswordIsShown) {
  const std::string uri = "postgresql://u:se@cret9xq@127.0.0.1/discs";
  // libpq's words quote a piece of it as the host.
  EXPECT_EQ("could not translate host name \"...@127.0.0.1\" to address",
            without_passwords(uri, "could not translate host name \"cret9xq@127.0.0.1\" to address"));
  // A quoted word that is a short piece, and pieces anywhere else.
  EXPECT_EQ("invalid port \"...\"; x...y",
            without_passwords("postgresql://u:pa/ss-secret@h/db", "invalid port \"pa\"; xss-secy"));
  // Those libpq read elsewhere (the environment, a password file).
  EXPECT_EQ("denied: ...!", without_passwords("postgresql://u@h/db", "denied: hunter22!", {"hunter22"}));
  // Four characters in a row are not a piece worth hiding.
  EXPECT_EQ("the user sec", without_passwords("postgresql://u:secret-word@h/db", "the user sec"));
}

}  // namespace
