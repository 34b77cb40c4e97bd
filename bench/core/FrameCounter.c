/* Preloaded into the player by bench_core_player: counts the frames it shows. Every
   glfwSwapBuffers is passed on, then counted, with the monotonic time of the first and the
   last, in a small file that MIRELKA_FRAME_COUNTER names and the benchmark maps too. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

struct GLFWwindow;

struct frame_counter {
    volatile uint64_t frames;
    volatile uint64_t first_ns;
    volatile uint64_t last_ns;
};

static struct frame_counter* counter;
static void (*swap_buffers)(struct GLFWwindow*);

static uint64_t now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

static void set_up(void) {
    const char* path = getenv("MIRELKA_FRAME_COUNTER");
    swap_buffers = (void (*)(struct GLFWwindow*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
    if (path == NULL) {
        return;
    }
    int file = open(path, O_RDWR | O_CREAT, 0644);
    if (file < 0) {
        return;
    }
    if (ftruncate(file, sizeof(struct frame_counter)) == 0) {
        void* shared =
            mmap(NULL, sizeof(struct frame_counter), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        if (shared != MAP_FAILED) {
            counter = shared;
        }
    }
    close(file);
}

void glfwSwapBuffers(struct GLFWwindow* window) {
    if (swap_buffers == NULL) {
        set_up();
    }
    swap_buffers(window);
    if (counter != NULL) {
        uint64_t now = now_ns();
        if (counter->frames == 0) {
            counter->first_ns = now;
        }
        counter->last_ns = now;
        __atomic_store_n(&counter->frames, counter->frames + 1, __ATOMIC_RELEASE);
    }
}
