BUILD_DIR ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: run test setup build clean

run: build
	./$(BUILD_DIR)/zembra

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 600

setup:
	./scripts/setup

build: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) dist
