/*
 * Checks how the --port, --tcp and --udp link options are parsed. An accepted value comes back
 * unchanged through LinkOverrideArgument. A refused one marks the command line bad, and BadValue
 * names the refused part, mostly in quotes. With ZENTREL_LOOPBACK_ONLY set, addresses outside
 * 127.x are refused. The second test clears the variable to show that they then pass.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/CliOptions.h"

using namespace zentrel;

namespace {

// One table row. It is a bad-line case exactly when link is empty.
struct OverrideCase {
    std::vector<std::string> args;
    // Expected: the option given back, or "" when the command line is bad.
    std::string link;
    // Part of the message for a bad command line (the refused value).
    std::string names;
};

// The variable stays set for the whole table, so the non-loopback rows fail on the guard. The rows
// expect a COM name to be uppercase with a number from 1, and a device path to be bare or
// absolute. The port must be 1 to 65535 with no sign. The IPv4 address needs four dotted parts,
// and leading zeros are allowed. A --udp value may add a nonzero local port as a third field. Only
// one link option may be given.
TEST(LinkOverrideTest, Table) {
    ::setenv("ZENTREL_LOOPBACK_ONLY", "1", 1);
    const OverrideCase cases[] = {
        {{"--port=COM3"}, "--port=COM3", ""},
        {{"--port=ttyUSB0"}, "--port=ttyUSB0", ""},
        {{"--port=/dev/pts/4"}, "--port=/dev/pts/4", ""},
        {{"--tcp=127.0.0.1:5000"}, "--tcp=127.0.0.1:5000", ""},
        {{"--tcp=127.000.0.1:65535"}, "--tcp=127.000.0.1:65535", ""},
        {{"--udp=127.0.0.2:5000"}, "--udp=127.0.0.2:5000", ""},
        {{"--udp=127.0.0.1:5000:6000"}, "--udp=127.0.0.1:5000:6000", ""},
        {{"--port=COM"}, "", "'COM'"},
        {{"--port=COM0"}, "", "'COM0'"},
        {{"--port=com3"}, "", "'com3'"},
        {{"--port=dev/ttyUSB0"}, "", "'dev/ttyUSB0'"},
        {{"--port="}, "", "''"},
        {{"--tcp=127.0.0.1"}, "", "'127.0.0.1'"},
        {{"--tcp=127.0.0.1:0"}, "", "'127.0.0.1:0'"},
        {{"--tcp=127.0.0.1:65536"}, "", "'127.0.0.1:65536'"},
        {{"--tcp=127.0.0.1:+80"}, "", "'127.0.0.1:+80'"},
        {{"--tcp=localhost:80"}, "", "'localhost:80'"},
        {{"--tcp=127.0.0:80"}, "", "'127.0.0:80'"},
        {{"--tcp=127.0.0.1:80:81"}, "", "'127.0.0.1:80:81'"},
        {{"--udp=127.0.0.1:5000:0"}, "", "'0'"},
        {{"--udp=127.0.0.1:5000:"}, "", "''"},
        {{"--udp=127.0.0.1::6000"}, "", "'127.0.0.1::6000'"},
        // The loopback guard refuses the default device address before anything starts.
        {{"--tcp=192.168.0.10:10500"}, "", "ZENTREL_LOOPBACK_ONLY"},
        {{"--udp=10.0.0.1:1:2"}, "", "'10.0.0.1'"},
        {{"--tcp=127.0.0.1:1", "--udp=127.0.0.1:2"}, "", "only one"},
        {{"--port=COM1", "--port=COM2"}, "", "'--port=COM2'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const TCliArguments r = ParseCliArguments(c.args, "/");
        // names is matched as a substring of BadValue, so a row needs only the refused value or a
        // key word, not the whole message.
        if (c.link.empty()) {
            EXPECT_TRUE(r.Common.Bad);
            EXPECT_NE(r.Cli.BadValue.find(c.names), std::string::npos) << r.Cli.BadValue;
        } else {
            ASSERT_FALSE(r.Common.Bad) << r.Cli.BadValue;
            ASSERT_TRUE(r.Cli.Link);
            EXPECT_EQ(LinkOverrideArgument(*r.Cli.Link), c.link);
        }
    }
}

// The guard is cleared just for the parse and restored at once, so tests that run afterwards still
// see it. The result is checked after the restore because the parse is already done.
TEST(LinkOverrideTest, OtherAddressesPassWithoutTheGuard) {
    ::unsetenv("ZENTREL_LOOPBACK_ONLY");
    const TCliArguments r = ParseCliArguments({"--tcp=10.1.2.3:80"}, "/");
    ::setenv("ZENTREL_LOOPBACK_ONLY", "1", 1);
    ASSERT_FALSE(r.Common.Bad);
    EXPECT_EQ(r.Cli.Link->RemoteIP, "10.1.2.3");
    EXPECT_EQ(r.Cli.Link->ConType, TConnectionType::ctTCP);
}

} // namespace
