// The drivers of an overview file: each thumbnail written to its own file, or
// all of them on one contact sheet.
#pragma once

#include "streams.h"

void extractoverview(Input& input);
void extractcontact(Input& input);
