# queued_operation_bench: a decompress-frame operation taken, prepared, executed and sent home
# on one thread against the same codec called directly. Its engine comes through COM from the
# build's registry.
if(TARGET queued_operation_bench)
    target_link_libraries(queued_operation_bench PRIVATE kzqThreadPoolAbstractorClasses KzqStandInSupport)
    target_compile_definitions(queued_operation_bench PRIVATE KZ_BENCH_REGISTRY="${KZ_TEST_REGISTRY}")
    add_dependencies(queued_operation_bench KzqQuorEngine)
endif()
