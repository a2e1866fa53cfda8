// Reads back what MBXPORT stored in a new post office: directory entries, the owner's inbox,
// folders and lists with their message references and members, and message contents.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mbxtest {

struct NewEntry {
    std::string name;  // stored record
    uint32_t number;
    uint16_t flags;
    std::string address;
    uint32_t address_po;
    std::string comment;
};

struct NewList {
    std::string name;
    std::vector<std::string> bodies;      // message bodies in reference order
    std::vector<std::string> members;     // member names in chain order
};

struct NewPostOffice {
    std::vector<NewEntry> entries;        // in list order
    uint32_t owner = 0;
    NewList inbox;
    std::vector<NewList> folders, lists;
    std::string problem;                  // first inconsistency found, empty when none
};

NewPostOffice read_post_office(const std::string& dir);

}  // namespace mbxtest
