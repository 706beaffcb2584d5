// keyswarm: the game. See README.md for the options.
#include "app/runner.h"
#include "game/autoplay.h"
#include "game/register.h"

int main(int argc, char** argv) {
  return ks::run_main(argc, argv, game::register_components, game::make_autoplay);
}
