#pragma once

#include <span>

#include "bridge/byte_channel.hpp"
#include "bridge/command.hpp"

// Every command the page can call, in one table (commands.cpp).
std::span<const Command> command_table();
// The commands whose file contents cross the byte channel instead (commands.cpp).
std::span<const ByteCommand> byte_command_table();
