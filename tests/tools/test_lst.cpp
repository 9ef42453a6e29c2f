/*
 * Runs the built zentrel-lst binary through the shell and checks its exit status, stdout and
 * stderr for the encode, decode, check and trace commands. The fixture's Run builds a command
 * line, redirects both streams into files in a per-test ScratchDir, and reads them back after the
 * child ends. Expected scrambled bytes come from Xor, which is written apart from the tool, so the
 * tests do not reuse the tool's own coding. File errors are expected to give status 1 and one
 * stderr line, and bad command lines status 2 with the usage text.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "formats/ScratchDir.h"

namespace zentrel {
namespace {

// status stays -1 when system() fails or the child did not exit normally, for example when a
// signal killed it, so such a run fails every status check.
struct Result {
    int status = -1;
    std::string out, err;
};

class LstTool : public ::testing::Test {
protected:
    // Runs zentrel-lst with the arguments (no blanks or quotes in them).
    Result Run(const std::vector<std::string>& args) {
        // The binary's folder comes from the ZENTREL_BIN_DIR build definition.
        std::string cmd = std::string(ZENTREL_BIN_DIR) + "/zentrel-lst";
        // Each argument is wrapped in single quotes, so an empty argument still reaches the tool
        // as an empty string, which the --key "" case relies on.
        for (const auto& a : args)
            cmd += " '" + a + "'";
        // stdin from /dev/null keeps the tool from waiting on the terminal, and the output files
        // are overwritten on every Run, so each Result holds only its own call's output.
        cmd += " >" + (dir / "stdout") + " 2>" + (dir / "stderr") + " </dev/null";
        Result r;
        int rc = std::system(cmd.c_str());
        if (rc != -1 && WIFEXITED(rc))
            r.status = WEXITSTATUS(rc);
        r.out = test::ReadAll(dir / "stdout");
        r.err = test::ReadAll(dir / "stderr");
        return r;
    }
    // One line on stderr, nothing on stdout, status 1.
    void ExpectFailure(const Result& r, const std::string& what) {
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_TRUE(r.out.empty()) << what;
        ASSERT_FALSE(r.err.empty()) << what;
        // find returns the first newline, and it equals size()-1 only when that newline is the
        // last byte, so stderr must be exactly one terminated line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
    }
    test::ScratchDir dir;
};

// Independent scrambler: byte i XOR (start + i) mod 256.
std::string Xor(const std::string& plain, unsigned start) {
    std::string out;
    for (std::size_t i = 0; i < plain.size(); ++i)
        out += static_cast<char>(static_cast<unsigned char>(plain[i]) ^ ((start + i) & 0xFF));
    return out;
}

TEST_F(LstTool, EncodeWritesTheScrambledFormat) {
    std::string in = dir.Write("dev.txt", "12,a,b\r\n13,c,d\nlast");
    Result r = Run({"encode", in, dir / "Dev.lst"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Byte sums: "12,a,b" 382, "13,c,d" 387, "last" 436.
    EXPECT_EQ(test::ReadAll(dir / "Dev.lst"), Xor("12,a,b\r\n13,c,d\r\nlast\r\n1205\r\n", 0xB5));

    r = Run({"decode", dir / "Dev.lst"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Decoding drops the checksum line and ends each line with \n.
    EXPECT_EQ(r.out, "12,a,b\n13,c,d\nlast\n");
    r = Run({"check", dir / "Dev.lst"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty());
}

TEST_F(LstTool, DecodesAHandScrambledFileAndHonoursTheKey) {
    std::string line(100000, 'z'); // one long line, the key wraps many times
    std::string file =
        dir.Write("ID.lst", Xor(line + "\r\n" + std::to_string(100000 * 'z') + "\r\n", 0x10));
    Result r = Run({"--key", "0x10", "decode", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, line + "\n");
    // Options may follow the command, and decimal 16 names the same key as 0x10.
    EXPECT_EQ(Run({"decode", "--key", "16", file}).status, 0);
    r = Run({"decode", file});
    // With the default key the checksum does not match, and this is reported as corruption.
    ExpectFailure(r, "default key");
    EXPECT_NE(r.err.find("File '" + file + "' is corrupt"), std::string::npos) << r.err;
}

TEST_F(LstTool, CorruptAndMissingFiles) {
    std::string in = dir.Write("plain.txt", "alpha\r\nbeta\r\n");
    ASSERT_EQ(Run({"encode", in, dir / "x.lst"}).status, 0);
    std::string bytes = test::ReadAll(dir / "x.lst");
    // Flipping one bit moves that byte's value by 4, so the line sums no longer match the checksum
    // line while the length stays the same.
    bytes[2] = static_cast<char>(bytes[2] ^ 0x04);
    std::string bad = dir.Write("x.lst", bytes);
    for (const char* cmd : {"decode", "check"}) {
        Result r = Run({cmd, bad});
        ExpectFailure(r, cmd);
        EXPECT_EQ(r.err, "zentrel-lst: File '" + bad +
                             "' is corrupt (its checksum line does not match its content)\n");
    }
    // A missing input, an output in a folder that does not exist, and a directory given as a file
    // must each fail as a file error with status 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"decode", dir / "missing.lst"},
          {"check", dir / "missing.lst"},
          {"trace", dir / "missing.dat"},
          {"encode", dir / "missing.txt", dir / "out.lst"},
          {"encode", in, dir / "no/such/folder/out.lst"},
          {"decode", dir.Path()}}) {
        Result r = Run(args);
        ExpectFailure(r, args[0] + " " + args[1]);
    }
}

TEST_F(LstTool, UsageErrors) {
    std::string f = dir.Write("f.txt", "x\r\n");
    // Covers a missing command, an unknown command, wrong argument counts, and keys that are
    // missing, above 255, negative, not hex or empty.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus", f},
        {"encode", f},
        {"decode"},
        {"decode", f, f},
        {"--key"},
        {"--key", "256", "decode", f},
        {"--key", "0x1FF", "decode", f},
        {"--key", "-1", "decode", f},
        {"--key", "0xZZ", "decode", f},
        {"--key", "", "decode", f},
    };
    for (const auto& args : cases) {
        std::string what;
        for (const auto& a : args)
            what += a + " ";
        // What was wrong, then the usage, and the status of a bad command line.
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_TRUE(r.out.empty()) << what;
        // rfind starting at position 0 works as a prefix test.
        EXPECT_EQ(r.err.rfind("zentrel-lst: ", 0), 0u) << what << r.err;
        EXPECT_NE(r.err.find("\n\nUsage: zentrel-lst "), std::string::npos) << what << r.err;
    }
}

TEST_F(LstTool, TraceOfAFileThatIsNoTraceIsAnError) {
    // A scrambled list is no trace: decoding it as one would print noise.
    std::string list = dir.Write("Dev.lst", Xor("12,a,b\r\n382\r\n", 0xB5));
    const Result r = Run({"trace", list});
    ExpectFailure(r, "trace of a list");
    EXPECT_NE(r.err.find("is not a trace file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(list), std::string::npos) << r.err;
}

TEST_F(LstTool, TracePrintsPlainText) {
    // The output must equal the descrambled bytes exactly, \r\n line ends included.
    std::string plain = "\r\n/*:00000017E9\r\n*/:00000001FF\r\n" + std::string(300, '#');
    std::string file = dir.Write("temp_1_2_3.dat", Xor(plain, 0xC3));
    Result r = Run({"trace", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain);
    // An empty .dat file gives empty output.
    EXPECT_EQ(Run({"trace", dir.Write("empty.dat", "")}).out, "");
}

} // namespace
} // namespace zentrel
