// The module's kex and kx functions resolve even when the runtime came into
// the process RTLD_LOCAL. This program does not link the runtime itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

TEST(LocalRuntime, AModuleFindsTheRuntimeLoadedLocally) {
    void *host = dlopen(LOCAL_HOST_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(host, nullptr) << dlerror();
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "kxCreateString"), nullptr);  // not global yet
    auto nameFromModule = reinterpret_cast<const char *(*)(const char *)>(dlsym(host, "nameFromModule"));
    ASSERT_NE(nameFromModule, nullptr);
    EXPECT_STREQ(nameFromModule(TEST_MODULE_PATH), "localmod");
}
