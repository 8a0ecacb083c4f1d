"""The Cedar entity type and id, used for real with the Cedar policy engine."""

import json

import pytest
from hypothesis import given, settings

import corvalen_py_bindings as m
from strategies import valid_krn

cedarpy = pytest.importorskip("cedarpy", reason="the Cedar engine package (cedarpy) is not installed")


def entity_reference(text):
    return f'{m.krn_cedar_entity_type(text)}::"{m.krn_cedar_entity_id(text)}"'


def decide(policy, text):
    entity_type, entity_id = m.krn_cedar_entity_type(text), m.krn_cedar_entity_id(text)
    request = {
        "principal": 'User::"alice"',
        "action": 'Action::"read"',
        "resource": f'{entity_type}::"{entity_id}"',
        "context": {},
    }
    entities = [
        {"uid": {"type": "User", "id": "alice"}, "attrs": {}, "parents": []},
        {"uid": {"type": entity_type, "id": entity_id}, "attrs": {}, "parents": []},
    ]
    return cedarpy.is_authorized(request, policy, json.dumps(entities))


@settings(max_examples=60, deadline=None)
@given(valid_krn)
def test_entity_from_a_generated_name_parses_and_authorizes(text):
    reference = entity_reference(text)
    permit = f'permit(principal == User::"alice", action == Action::"read", resource == {reference});'
    # The policy text with the entity in it must be valid Cedar.
    json.loads(cedarpy.policies_to_json_str(permit))
    assert decide(permit, text).decision == cedarpy.Decision.Allow

    # The same type with another id, and another type with the same id, must not match.
    other_id = "ffffffff-ffff-ffff-ffff-ffffffffffff"
    if other_id == m.krn_cedar_entity_id(text):
        other_id = "00000000-0000-0000-0000-000000000000"
    other = f'{m.krn_cedar_entity_type(text)}::"{other_id}"'
    deny_id = f'permit(principal, action, resource == {other});'
    assert decide(deny_id, text).decision == cedarpy.Decision.Deny
    other_type = f'Cvl::Other::Thing::"{m.krn_cedar_entity_id(text)}"'
    assert decide(f"permit(principal, action, resource == {other_type});", text).decision == \
        cedarpy.Decision.Deny


def test_entity_type_is_usable_in_an_is_constraint():
    text = "krn:cvl:object-store:eu:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0:s3-bucket/" \
           "01234567-89AB-cdef-fedc-ba9876543210"
    assert m.krn_cedar_entity_type(text) == "Cvl::ObjectStore::S3Bucket"
    policy = "permit(principal, action, resource is Cvl::ObjectStore::S3Bucket);"
    assert decide(policy, text).decision == cedarpy.Decision.Allow
    policy = "permit(principal, action, resource is Cvl::ObjectStore::Bucket);"
    assert decide(policy, text).decision == cedarpy.Decision.Deny
