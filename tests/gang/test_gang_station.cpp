#include <gtest/gtest.h>

#include <cstdlib>

#include "gang/GangStation.h"

using namespace zentrel;

namespace {

TEST(GangStationTest, StationTexts) {
    ::setenv("ZENTREL_LOOPBACK_ONLY", "1", 1);
    struct Case {
        std::string text;
        std::string name; // "" when the text is refused
        std::string option;
    } cases[] = {
        {"/dev/ttyUSB0", "S3", "--port=/dev/ttyUSB0"},
        {"COM3", "S3", "--port=COM3"},
        {"left=ttyACM1", "left", "--port=ttyACM1"},
        {"serial:ttyS4", "S3", "--port=ttyS4"},
        {"b-2=tcp:127.0.0.1:5000", "b-2", "--tcp=127.0.0.1:5000"},
        {"udp:127.0.0.1:5000:6001", "S3", "--udp=127.0.0.1:5000:6001"},
        {"tcp:127.0.0.1", "", ""},
        {"tcp:", "", ""},
        {"=COM1", "", ""},
        {"a/b=COM1", "", ""},
        {"..=COM1", "", ""},
        {"x=serial:", "", ""},
        {"gopher:127.0.0.1:70", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        // The second argument is the station's position: without a "name=" prefix the name becomes
        // "S" plus that number, here "S3". A refused text must appear in the error message.
        const auto s = ParseStation(c.text, 3, error);
        if (c.name.empty()) {
            EXPECT_FALSE(s);
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(s) << error;
        EXPECT_EQ(s->Name, c.name);
        EXPECT_EQ(LinkOverrideArgument(s->Override), c.option);
    }
}

TEST(GangStationTest, StationsOrScripts) {
    // Bare port names, device paths, link prefixes and texts with '=' count as stations, while
    // script paths and words starting with '-' do not.
    for (const char* station : {"COM1", "/dev/ttyUSB0", "ttyUSB0", "tcp:1", "a=b"})
        EXPECT_TRUE(LooksLikeStation(station)) << station;
    for (const char* other :
         {"script.ini", "./Dev5/script.ini", "/opt/z/script.ini", "-x", "--json"})
        EXPECT_FALSE(LooksLikeStation(other)) << other;
}

TEST(GangStationTest, PortsAndNamesGivenTwice) {
    const auto check = [](const std::vector<std::string>& texts) {
        std::vector<TGangStation> stations;
        for (const std::string& t : texts) {
            std::string error;
            // Stations are numbered from 1 in order. The result is dereferenced unchecked, so
            // every text given here must parse.
            stations.push_back(*ParseStation(t, static_cast<int>(stations.size()) + 1, error));
        }
        return CheckStations(stations);
    };
    EXPECT_EQ(check({"a=COM1", "b=COM2", "c=tcp:127.0.0.1:1", "d=tcp:127.0.0.1:2",
                     "e=udp:127.0.0.1:3:4", "f=udp:127.0.0.1:5:6"}),
              "");
    EXPECT_NE(check({"a=COM1", "a=COM2"}).find("'a' given twice"), std::string::npos);
    // COM2 and /dev/ttyS1 are treated as the same serial port, as are ttyUSB0 and /dev/ttyUSB0.
    EXPECT_NE(check({"COM2", "/dev/ttyS1"}).find("serial /dev/ttyS1"), std::string::npos);
    EXPECT_NE(check({"ttyUSB0", "/dev/ttyUSB0"}).find("serial /dev/ttyUSB0"), std::string::npos);
    // A UDP station and a TCP station with the same numbers do not clash.
    EXPECT_EQ(check({"udp:127.0.0.1:3:4", "tcp:127.0.0.1:3"}), "");
    EXPECT_NE(check({"tcp:127.0.0.1:3", "tcp:127.0.0.01:3"}).find("TCP device 127.0.0.1:3"),
              std::string::npos);
    // Two UDP stations sharing local port 4 clash even though their remote ports differ.
    EXPECT_NE(check({"udp:127.0.0.1:3:4", "udp:127.0.0.1:5:4"}).find("local UDP port 4"),
              std::string::npos);
}

} // namespace
