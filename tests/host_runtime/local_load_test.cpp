// The module's kex and kx functions resolve even when the runtime came into
// the process RTLD_LOCAL (on Windows: as the dependency of a DLL loaded at run
// time). This program does not link the runtime itself.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

TEST(LocalRuntime, AModuleFindsTheRuntimeLoadedLocally) {
    ASSERT_EQ(GetModuleHandleA(HOSTRT_FILE_NAME), nullptr);  // not loaded yet
    HMODULE host = LoadLibraryA(LOCAL_HOST_PATH);
    ASSERT_NE(host, nullptr) << GetLastError();
    auto nameFromModule =
        reinterpret_cast<const char *(*)(const char *)>(reinterpret_cast<void *>(GetProcAddress(host, "nameFromModule")));
    ASSERT_NE(nameFromModule, nullptr);
    EXPECT_STREQ(nameFromModule(TEST_MODULE_PATH), "localmod");
}
#else
#include <dlfcn.h>

TEST(LocalRuntime, AModuleFindsTheRuntimeLoadedLocally) {
    void *host = dlopen(LOCAL_HOST_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(host, nullptr) << dlerror();
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "kxCreateString"), nullptr);  // not global yet
    auto nameFromModule = reinterpret_cast<const char *(*)(const char *)>(dlsym(host, "nameFromModule"));
    ASSERT_NE(nameFromModule, nullptr);
    EXPECT_STREQ(nameFromModule(TEST_MODULE_PATH), "localmod");
}
#endif
