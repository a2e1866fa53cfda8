// POREPACK's own file calls reach DOS through the database library's system interface: the
// in-memory DOS answers them and the fault injector refuses them like the library's own.
#include "dosio.h"

#include <gtest/gtest.h>

#include "fixture.h"

using namespace porepack;

TEST(FileCalls, GoThroughTheLibrarysBackend) {
    podb::test::Env env;
    env.dos.put_file("C:\\PO\\HXDCHECK", {'a', 'b', 'c'});
    env.dos.put_file("C:\\PO\\#1.DAT", std::vector<podb::BYTE>(700, 'x'));

    const auto found = io::find_files("C:\\PO\\#*.*");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "#1.DAT");
    EXPECT_EQ(found[0].size, 700u);
    EXPECT_EQ(io::probe_size("C:\\PO\\HXD*"), 3u);

    uint16_t h = io::open("C:\\PO\\HXDCHECK", io::OPEN_READ_SHARED);
    ASSERT_NE(h, 0);
    char buf[8] = {};
    EXPECT_EQ(io::read(h, buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_TRUE(io::close(h));

    // Every kind of call the program makes meets the injector's rules.
    env.faults.add({.call = podb::FaultCall::Read, .path_suffix = "HXDCHECK"});
    env.faults.add({.call = podb::FaultCall::Create, .path_suffix = "NEW"});
    h = io::open("C:\\PO\\HXDCHECK", io::OPEN_READ_SHARED);
    ASSERT_NE(h, 0);
    EXPECT_EQ(io::read(h, buf, sizeof buf), 0u);
    EXPECT_EQ(io::read(h, buf, sizeof buf), 3u);  // the rule refused one call
    io::close(h);
    EXPECT_EQ(io::create("C:\\PO\\NEW"), 0);
    EXPECT_FALSE(env.dos.exists("C:\\PO\\NEW"));
    EXPECT_NE(io::create("C:\\PO\\NEW"), 0);
}
