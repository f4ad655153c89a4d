/*
 * Registers the Docker environment during static initialisation; googletest owns it.
 */
#include "docker_env.h"

namespace {

[[maybe_unused]] ::testing::Environment* const env =
    ::testing::AddGlobalTestEnvironment(new tasktest::DockerEnvironment);

}  // namespace
