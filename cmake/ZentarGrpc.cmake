# C++ sources of protobuf messages and gRPC services, generated into gen_dir
# from each .proto; their names go into out_var.
function(zentar_grpc_sources out_var gen_dir)
  find_package(Protobuf REQUIRED)
  find_package(gRPC CONFIG REQUIRED)
  find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
  file(MAKE_DIRECTORY ${gen_dir})
  set(_gen_sources)
  foreach(_proto ${ARGN})
    get_filename_component(_base ${_proto} NAME_WE)
    get_filename_component(_dir ${_proto} DIRECTORY)
    set(_out ${gen_dir}/${_base}.pb.cc ${gen_dir}/${_base}.pb.h
             ${gen_dir}/${_base}.grpc.pb.cc ${gen_dir}/${_base}.grpc.pb.h)
    add_custom_command(
      OUTPUT ${_out}
      COMMAND protobuf::protoc
        --proto_path=${_dir}
        --cpp_out=${gen_dir}
        --grpc_out=${gen_dir}
        --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN}
        ${_proto}
      DEPENDS ${_proto})
    list(APPEND _gen_sources ${_out})
  endforeach()
  set(${out_var} ${_gen_sources} PARENT_SCOPE)
endfunction()
