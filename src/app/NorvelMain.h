#pragma once

namespace norvel::NorvelMain {

// The program: debug switch, single instance and sign-in hand-off, the
// own-provider check and migrations, the delegate and the event loop.
int main(int argc, char **argv);

} // namespace norvel::NorvelMain
