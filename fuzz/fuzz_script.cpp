// The script reader and the call stack on an arbitrary script file: lines are read
// from section MAIN, keys starting with X call the section their value names in the
// same file (recursion included), and a section that ends returns to its caller.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "sequencer/Stack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out("fuzz_script.ini", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    zentrel::TStack stack;
    int folders = 0;
    stack.OnFolder = [&](const std::string&) { ++folders; };
    if (!stack.Push("fuzz_script.ini", "MAIN"))
        __builtin_trap();
    std::string key, value;
    for (int step = 0; step < 4096; ++step) {
        if (!stack.NextLine(key, value)) {
            if (!stack.Pop())
                break;
            continue;
        }
        if (!key.empty() && (key[0] == 'X' || key[0] == 'x')) {
            int before = stack.Depth();
            bool pushed = stack.Push("./fuzz_script.ini", value);
            if (pushed != (stack.Depth() == before + 1))
                __builtin_trap();
            if (stack.Depth() > zentrel::TStack::kMaxDepth)
                __builtin_trap();
        }
    }
    if (folders < 1)
        __builtin_trap();
    return 0;
}
