#pragma once
#include <string>

// Builds a disc image from an mkdisc description into dir and returns the
// cue sheet's path; fails the current test when the description is bad.
std::string build_disc(const std::string& dir, const std::string& description, const std::string& name = "disc");

// Descriptions of the releases the program accepts. build_disc writes
// "return.exe" (a program that returns at once) beside the description, so
// their boot files run and end.
extern const char* const usa_disc;
extern const char* const europe_disc;

// The generation a card image holds in the card_rewrite guest's save (its
// first file), or -1 when the card or the save is not whole.
long card_rewrite_generation(const std::string& card);
