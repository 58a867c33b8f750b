# The Java binding's benchmark jar, included from java/CMakeLists.txt (the jars
# it builds on are made there). Run it with bench/java/binding_bench.sh.
add_jar(lanesdk_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/BindingBench.java
        INCLUDE_JARS lanesdk_classes lanesdk_tests ${runtime_jars}
        OUTPUT_NAME lanesdk-bench OUTPUT_DIR ${CMAKE_BINARY_DIR}/bench/java)
