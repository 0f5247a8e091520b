// The catalog's promises, tried on real catalogs through catalog.h: what a
// second process's change between two of an add's commits does, and what
// one reading sees.

#include "catalog/catalog.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../tests/temp_tree.h"
#include "catalog/catalog_store.h"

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
