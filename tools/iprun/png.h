// A minimal PNG writer for 8-bit gray pictures (stored deflate blocks, no compression).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool WriteGrayPng(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels);
