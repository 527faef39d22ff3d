BUILD_DIR ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Tests run side by side: the browser and window tiers are one test per file or class.
TEST_JOBS ?= 4

.PHONY: run test setup configure build build-app clean

# Builds the program and what it needs, then starts it; the tests are not built.
run: build-app
	./$(BUILD_DIR)/zembra

# Builds everything, the tests included, and runs every test tier.
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 600 -j$(TEST_JOBS)

setup:
	./scripts/setup

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR)

build-app: configure
	cmake --build $(BUILD_DIR) --target zembra

clean:
	rm -rf $(BUILD_DIR) dist
