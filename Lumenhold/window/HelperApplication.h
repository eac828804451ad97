#pragma once

namespace lumenhold {

// The program's entry: probe mode with "--probe" and a path (never returns),
// else the line-protocol session until standard input ends or "quit".
int helperMain(int argc, char** argv);

} // namespace lumenhold
