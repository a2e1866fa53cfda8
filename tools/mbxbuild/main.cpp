// mbxbuild: writes a sample old mailbox into a directory, for trying MBXPORT.
//
//   mbxbuild DIRECTORY
//
// DIRECTORY (a Linux path, made when missing) receives MBOXDATA, FOLDDATA and the message
// files MSG00001 to MSG00006 of Olga Owner's mailbox: password SECRET, an entry of every
// kind, an inbox, two folders and a list. Then, from another directory:
//   MBXPORT "Owner, Olga" SECRET DIRECTORY NEWDIR
// Exit codes: 0 written, 1 the directory cannot be made or written (nothing is left in it),
// 3 usage.
#include "mbox_builder.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SampleMessage {
    uint32_t number;
    std::string body;
    char type;
};

const std::vector<SampleMessage>& messages() {
    static const std::vector<SampleMessage> kMessages = {
        {1, "Welcome to the new post office.", 'M'},
        {2, "The second message of the inbox.", 'M'},
        {3, "Minutes of the meeting.", 'M'},
        {4, "A report of several pages.\n" + std::string(1500, '.'), 'M'},
        {5, "Notes for the next meeting.", 'M'},
        {6, "A folder item.", 'F'},
    };
    return kMessages;
}

std::string message_name(uint32_t number) {
    char name[16];
    std::snprintf(name, sizeof name, "MSG%05u", static_cast<unsigned>(number));
    return name;
}

// Writes the mailbox; false (with the reason) when a file cannot be written whole.
bool write_sample(const std::string& dir, std::string& why) {
    try {
        mboxb::write_mailbox(dir, mboxb::sample());
        for (const SampleMessage& m : messages()) {
            mboxb::write_message(dir, m.number, m.body, m.type);
            std::error_code ec;
            auto want = mboxb::message_bytes(m.body, m.type, {"subject"}, "tr").size();
            if (fs::file_size(dir + message_name(m.number), ec) != want || ec) {
                why = "cannot write " + dir + message_name(m.number);
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: mbxbuild DIRECTORY\n");
        return 3;
    }
    std::string dir = argv[1];
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) {
        std::fprintf(stderr, "mbxbuild: %s cannot be made a directory%s%s\n", dir.c_str(), ec ? ": " : "",
                     ec ? ec.message().c_str() : "");
        return 1;
    }
    if (dir.back() != '/') dir += '/';
    std::vector<std::string> names = {"MBOXDATA", "FOLDDATA"};
    for (const SampleMessage& m : messages()) names.push_back(message_name(m.number));
    std::vector<bool> existed;
    for (const std::string& n : names) existed.push_back(fs::exists(dir + n, ec));
    std::string why;
    if (!write_sample(dir, why)) {
        // Nothing half-written stays behind.
        for (size_t i = 0; i < names.size(); ++i)
            if (!existed[i]) fs::remove(dir + names[i], ec);
        std::fprintf(stderr, "mbxbuild: the old mailbox cannot be written in %s: %s\n", dir.c_str(), why.c_str());
        return 1;
    }
    std::printf("Old mailbox of Olga Owner (password SECRET) written in %s\n", dir.c_str());
    return 0;
}
