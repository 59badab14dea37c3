#pragma once

#include <span>

#include "bridge/command.hpp"

// Every command the page can call, in one table (commands.cpp).
std::span<const Command> command_table();
