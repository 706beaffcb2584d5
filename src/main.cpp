// keyswarm: the game. See README.md for the options.
#include "game/autoplay.h"
#include "game/register.h"
#include "platform/runner.h"

int main(int argc, char** argv) {
  return ks::run_main(argc, argv, game::register_components, game::make_autoplay);
}
