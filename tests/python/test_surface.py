"""The module as Python users expect it: its version, also as installed
metadata; type hints (py.typed) and a docstring on every public name;
equality of the results and tables; files by path or binary file object."""

import enum
import inspect
import io
import os
import re
import subprocess
import sys
import typing

import pytest

import double_byte

BIG5 = "我們在這個檔案裡記錄了系統的設定。\n".encode("big5")
GB = "我们在这个文件里记录了系统的设置。\n".encode("gb2312")


def test_the_version_is_the_librarys():
    assert double_byte.__version__ == double_byte.version()
    assert re.fullmatch(r"\d+\.\d+\.\d+", double_byte.__version__)


def test_installed_the_metadata_says_the_version(tmp_path):
    build = os.environ.get("DBT_BUILD")
    if not build:
        pytest.skip("DBT_BUILD is not set: run through ctest")
    subprocess.run(["cmake", "--install", build, "--component", "python", "--prefix",
                    str(tmp_path)], check=True, capture_output=True)
    site = tmp_path / "lib" / "python3" / "dist-packages"
    assert (site / "double_byte" / "py.typed").is_file()
    done = subprocess.run([sys.executable, "-c", "import importlib.metadata as m; "
                           "print(m.version('double_byte'))"],
                          env=dict(os.environ, PYTHONPATH=str(site)), capture_output=True,
                          check=True, text=True)
    assert done.stdout.strip() == double_byte.__version__


def public_names():
    """Each name of __all__, and the public methods and properties of its classes."""
    for name in double_byte.__all__:
        item = getattr(double_byte, name)
        if name.startswith("__"):
            continue
        yield name, item
        if not inspect.isclass(item) or issubclass(item, (BaseException, enum.Enum)):
            continue
        for member, value in vars(item).items():
            if isinstance(value, (staticmethod, classmethod)):
                value = value.__func__
            if not member.startswith("_") and (inspect.isfunction(value)
                                               or isinstance(value, property)):
                yield f"{name}.{member}", value


def test_every_public_name_has_a_docstring():
    missing = [name for name, item in public_names() if not (item.__doc__ or "").strip()]
    assert not missing


def test_the_module_has_type_hints():
    assert os.path.isfile(os.path.join(os.path.dirname(double_byte.__file__), "py.typed"))
    for function in (double_byte.triage, double_byte.triage_file, double_byte.detect,
                     double_byte.detect_file, double_byte.normalize, double_byte.normalize_file):
        assert "return" in function.__annotations__, function.__name__


def test_the_type_hints_of_every_public_function_resolve():
    for name, item in public_names():
        function = item.fget if isinstance(item, property) else item
        if inspect.isfunction(function):
            assert "return" in typing.get_type_hints(function), name


def test_detections_and_tables_compare_by_value(tmp_path):
    assert double_byte.detect(BIG5) == double_byte.detect(bytearray(BIG5))
    assert double_byte.detect(BIG5) != double_byte.detect(GB)
    assert len({double_byte.detect(BIG5), double_byte.detect(BIG5)}) == 1
    table = b"header\r\n^$^\r\n\xa4\x40 \xa4\x41\r\n"
    assert double_byte.Table(table) == double_byte.Table(bytes(table))
    assert double_byte.Table(table) != double_byte.Table(table + b"\xa5\x40 \xa5\x41\r\n")
    assert hash(double_byte.Table(table)) == hash(double_byte.Table(table))


def test_detect_file_takes_a_binary_file_object(tmp_path):
    path = tmp_path / "big5.txt"
    path.write_bytes(BIG5 * 20000)
    with open(path, "rb") as stream:
        assert double_byte.detect_file(stream) == double_byte.detect_file(path)
    assert double_byte.detect_file(io.BytesIO(BIG5)) == double_byte.detect(BIG5)
    with open(path, encoding="latin-1") as stream, pytest.raises(TypeError):
        double_byte.detect_file(stream)


def test_a_family_is_its_name():
    assert double_byte.Family.BIG5 == "BIG5" and f"{double_byte.Family.UTF_8}" == "UTF-8"
    assert double_byte.triage(BIG5).invalid["BIG5"] == 0
