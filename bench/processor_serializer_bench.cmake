# processor_serializer_bench: the base serializer's cue-to-execute latency against a
# condition-variable hand-off, its pass over queued operations that are not ready, and the
# idle executor's wake-ups. Its engine comes through COM from the build's registry.
if(TARGET processor_serializer_bench)
    target_link_libraries(processor_serializer_bench PRIVATE kzqprocessorserializer_classes)
    target_compile_definitions(processor_serializer_bench PRIVATE KZ_BENCH_REGISTRY="${KZ_TEST_REGISTRY}")
    add_dependencies(processor_serializer_bench KzqQuorEngine)
endif()
