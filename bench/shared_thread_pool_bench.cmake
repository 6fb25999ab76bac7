# shared_thread_pool_bench: the shared thread pool's fan-out and fan-in of n slices, against
# the same slices run one after the other on the caller and against a std::thread per slice
# and frame.
if(TARGET shared_thread_pool_bench)
    target_link_libraries(shared_thread_pool_bench PRIVATE KzqQuorEngineClasses KzqTestStubs)
endif()
